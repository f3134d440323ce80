#!/usr/bin/env bash
# Screenshots of Skarrow Companion's tray menu in each of its states, taken on a virtual X display
# (Xvfb) with the trayer tray host, the real skw-helper and skw-devserver as the service:
#   apps/desktop-native/SkarrowCompanion/tests/screenshots.sh [BUILD_DIR] [OUT_DIR]
# BUILD_DIR (default build/) must hold bin/SkarrowCompanion, skw-helper, skw-devserver and
# skw-sandbox-exec; the PNG files go to OUT_DIR (default BUILD_DIR/test-artefacts/companion-screenshots).
# Needs Xvfb, trayer, xdotool, xwininfo and xwd (x11-apps), netpbm, openssl and python3
# (scripts/bootstrap installs them). Not a test: it makes pictures to look at.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$build/test-artefacts/companion-screenshots}"
bin="$build/bin"
for tool in SkarrowCompanion skw-helper skw-devserver skw-sandbox-exec; do
  [ -x "$bin/$tool" ] || { echo "screenshots: $bin/$tool is missing (build it first)" >&2; exit 1; }
done
for tool in Xvfb trayer xdotool xwininfo xwd xwdtopnm pnmcut pnmtopng openssl python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/*.png

work="$(mktemp -d "${TMPDIR:-/tmp}/skw-screenshots.XXXXXX")"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds; fails after `limit` seconds.
wait_until() {
  local limit="$1" what="$2"; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if ((SECONDS >= end)); then
      echo "screenshots: timed out waiting for $what" >&2
      return 1
    fi
    sleep 0.1
  done
}

# --- the service: skw-devserver over TLS with a throw-away CA and a fresh key
mkdir -p "$work/tls" "$work/no-certificates"
(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=skw screenshots CA" \
    -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
    -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile server.ext \
    -out server.pem 2>/dev/null
)
openssl rand -hex 24 | sed 's/^/skw-shots-/' >"$work/key"
chmod 600 "$work/key"
key="$(cat "$work/key")"
"$bin/skw-devserver" --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" \
  --key-file "$work/key" >"$work/devserver.log" 2>&1 &
pids+=($!)
wait_until 30 "skw-devserver's address" grep -q 'port=' "$work/devserver.log"
port="$(sed -n 's/.* port=\([0-9]*\).*/\1/p' "$work/devserver.log" | head -1)"
service="https://127.0.0.1:$port"

# A service that accepts connections and never answers, so connecting never ends. It prints its
# port, then one line per connection it takes.
python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
    print("accepted", flush=True)
' >"$work/silent.log" &
pids+=($!)
wait_until 10 "the silent service" test -s "$work/silent.log"
silent="https://127.0.0.1:$(head -1 "$work/silent.log")"
silent_accepted_at_least() { [ "$(grep -c accepted "$work/silent.log")" -ge "$1" ]; }

count_events() { grep -c "\"kind\":\"$1\"" "$work/devserver.log" || true; }
events_at_least() { [ "$(count_events "$1")" -ge "$2" ]; }

# Console request to the first connected folder, answered when its result arrives.
send_request() {
  python3 - "$port" "$1" <<'PY'
import json, sys, urllib.request
port, body = sys.argv[1], sys.argv[2]
base = "http://127.0.0.1:%s" % port
folders = json.loads(urllib.request.urlopen(base + "/api/folders", timeout=30).read())["folders"]
req = urllib.request.Request(base + "/api/folders/%s/requests" % urllib.request.quote(folders[0]["id"], safe=""),
                             data=body.encode(), headers={"Content-Type": "application/json"}, method="POST")
print(urllib.request.urlopen(req, timeout=300).read().decode())
PY
}

# --- the display: Xvfb and the trayer tray host at the top right
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x640x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 30 "Xvfb" test -s "$work/display"
export DISPLAY=":$(head -1 "$work/display")"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true --transparent false \
  --tint 0xd8d8d8 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_until 30 "trayer" xdotool search --class trayer >/dev/null

# Visible windows of a process: "x y width height" per line.
windows_of() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | awk '
      /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {v=1}
      END {if (v) print x, y, w, h}'
  done
}
tray_icon_of() { windows_of "$1" | awk '$3 <= 48 && $4 <= 48' | head -1; }
# Menus and dialogs: everything larger than the tray icon.
popups_of() { windows_of "$1" | awk '$3 > 48 || $4 > 48'; }
has_tray_icon() { [ -n "$(tray_icon_of "$1")" ]; }
popup_count_at_least() { [ "$(popups_of "$1" | wc -l)" -ge "$2" ]; }

# Saves the screen to OUT/NAME.png, cut to the tray and the process's open windows.
shot() {
  local name="$1" pid="$2"
  local box
  box="$( (tray_icon_of "$pid"; popups_of "$pid") | awk '
    BEGIN {l=100000; t=100000; r=0; b=0}
    {if ($1<l) l=$1; if ($2<t) t=$2; if ($1+$3>r) r=$1+$3; if ($2+$4>b) b=$2+$4}
    END {l-=16; t=0; r+=16; b+=16; if (l<0) l=0; if (r>1024) r=1024; if (b>640) b=640; print l, t, r-l, b-t}')"
  read -r left top width height <<<"$box"
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$left" -top "$top" -width "$width" -height "$height" |
    pnmtopng >"$out/$name.png" 2>/dev/null
  echo "screenshots: $out/$name.png"
}

# Starts the app with its own home directory and user defaults (the service address, and the
# folders in $remembered, comma-separated, as the ones to reconnect); sets $app to its process id.
# Arguments: state name, server address, then NAME=VALUE pairs for its environment.
remembered=""
start_app() {
  local name="$1" server="$2"; shift 2
  local home="$work/$name/home"
  mkdir -p "$home/.config/skarrow.com" "$work/$name/run"
  chmod 700 "$work/$name/run"
  {
    printf '[General]\nserver=%s\n' "$server"
    [ -z "$remembered" ] || printf 'lastFolders=%s\n' "$remembered"
  } >"$home/.config/skarrow.com/SkarrowCompanion.conf"
  env -u SKW_COMPANION_API_KEY -u SKW_COMPANION_FOLDER HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$work/$name/run" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" SSL_CERT_FILE="$work/tls/ca.pem" \
    SSL_CERT_DIR="$work/no-certificates" SKW_COMPANION_HELPER="$bin/skw-helper" "$@" \
    "$bin/SkarrowCompanion" >"$work/$name/log" 2>&1 &
  app=$!
  pids+=("$app")
  wait_until 30 "the tray icon of $name" has_tray_icon "$app"
}

stop_app() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Clicks the tray icon and waits for the menu; with a second argument, also opens the first
# submenu (the first folder) by pointing at it.
open_menu() {
  local pid="$1" submenu="${2:-}"
  local x y w h
  read -r x y w h <<<"$(tray_icon_of "$pid")"
  xdotool mousemove "$((x + w / 2))" "$((y + h / 2))" click 1
  wait_until 10 "the menu" popup_count_at_least "$pid" 1
  if [ -n "$submenu" ]; then
    read -r x y w h <<<"$(popups_of "$pid" | head -1)"
    xdotool mousemove "$((x + w / 2))" "$((y + 14))"
    wait_until 10 "the submenu" popup_count_at_least "$pid" 2
  fi
}

close_menu() { xdotool key Escape key Escape 2>/dev/null || true; }

mkfolder() {
  mkdir -p "$work/folders/$1"
  echo "# $1" >"$work/folders/$1/README.md"
  echo "$work/folders/$1"
}
project="$(mkfolder project)"
docs="$(mkfolder docs)"

# 1. No API key: the keychain has none (no secret service here) and none is given.
helper_started() { pgrep -P "$1" -x skw-helper >/dev/null; }
start_app no-key "$service" SKW_COMPANION_FOLDER="$project"
open_menu "$app"
shot 1-no-api-key "$app"
close_menu
stop_app "$app"

# 2. Connecting: the service takes the connection and never answers.
start_app connecting "$silent" SKW_COMPANION_API_KEY="$key" SKW_COMPANION_FOLDER="$project"
# Endpoint discovery takes the first connection and gives up after its time limit; the folder's
# connection attempt is the second.
wait_until 60 "the connection attempt" silent_accepted_at_least 2
sleep 0.5
open_menu "$app" submenu
shot 2-connecting "$app"
close_menu
stop_app "$app"

# 3. Connected with two folders, remembered from an earlier run.
before="$(count_events connected)"
remembered="$project, $docs"
start_app connected "$service" SKW_COMPANION_API_KEY="$key"
remembered=""
first="$app"
wait_until 30 "two connected folders" events_at_least connected "$((before + 2))"
sleep 0.5 # the "connected" statuses reach the app right after the service admits the folders
open_menu "$app" submenu
shot 3-connected-two-folders "$app"
close_menu

# 4. Waiting for approval: the service asks to run a command; the alert is up.
send_request '{"kind":"exec","command":"ls -la && git status","taskId":"task-7"}' >"$work/approval.result" &
request=$!
wait_until 30 "the approval alert" popup_count_at_least "$app" 1
sleep 0.3 # let the alert paint
shot 4-waiting-for-approval "$app"
# The default button runs the command.
read -r x y w h <<<"$(popups_of "$app" | head -1)"
xdotool mousemove "$((x + 20))" "$((y + 20))" click 1 key Return
wait "$request"
grep -q '"ok":true' "$work/approval.result" || { echo "screenshots: the approved command failed: $(cat "$work/approval.result")" >&2; exit 1; }

# 5. Another copy of the app with the same home: the helper's lock is taken.
remembered="$project, $docs"
start_app connected "$service" SKW_COMPANION_API_KEY="$key" SKW_HELPER_LOCK_WAIT_MS=300
remembered=""
second="$app"
wait_until 30 "the helper" helper_started "$second"
sleep 1.5 # the helper waits for the lock, then reports the conflict
open_menu "$second"
shot 5-another-instance-running "$second"
close_menu
stop_app "$second"
stop_app "$first"

# 6. A wrong API key: the service refuses the folder's connection.
before="$(count_events refused)"
start_app auth-failure "$service" SKW_COMPANION_API_KEY="not-the-key" SKW_COMPANION_FOLDER="$project"
wait_until 30 "the refusal" events_at_least refused "$((before + 1))"
sleep 0.5
open_menu "$app" submenu
shot 6-auth-failure "$app"
close_menu
stop_app "$app"

echo "screenshots: done"
