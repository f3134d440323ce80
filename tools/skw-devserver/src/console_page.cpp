/*
 * Holds the console page as one raw string literal, served at "/": markup, styles and a script
 * that drive the console through the JSON endpoints. The script polls /api/folders and then
 * /api/events once a second. Between polls it keeps the chosen folder id and the sequence number
 * to ask events after. Its Send button posts the textarea's JSON to the chosen folder's requests
 * endpoint and shows the HTTP status and the answer. The template list only fills the textarea
 * with a pretty-printed example request of each kind.
 */
#include "tools/skw-devserver/src/console_page.h"

namespace skw::devserver {

// The delimiter "html" lets the markup hold quotes and backslashes freely; the literal ends only
// at )html". The script re-serialises the textarea through JSON.parse, so only valid JSON is sent,
// and always with Content-Type application/json, which the API's POST check requires. When the
// selected folder disappears, the first listed folder is selected, or none. Labels and event data
// go in as text nodes, so they are shown literally, never parsed as markup. Events are prepended,
// newest on top, and since takes the answer's next. A failed poll is swallowed and the next tick
// is still scheduled.
const std::string_view kConsolePage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>skw-devserver console</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; max-width: 70em; }
h1 { font-size: 1.3em; } h2 { font-size: 1.1em; margin-top: 1.5em; }
pre, textarea { font: 13px ui-monospace, monospace; }
textarea { width: 100%; height: 9em; }
pre { background: #f4f4f4; padding: .6em; white-space: pre-wrap; word-break: break-all; }
table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: .2em .5em; text-align: left; }
#events { max-height: 28em; overflow: auto; }
.kind { font-weight: bold; }
</style>
</head>
<body>
<h1>skw-devserver console</h1>
<h2>Connected folders</h2>
<table><thead><tr><th></th><th>Label</th><th>Folder</th><th>Id</th><th>Capabilities</th></tr></thead>
<tbody id="folders"><tr><td colspan="5">none yet</td></tr></tbody></table>
<h2>Send a request</h2>
<p>Template:
<select id="template">
<option value='{"kind":"list","path":"."}'>list</option>
<option value='{"kind":"listAll"}'>listAll</option>
<option value='{"kind":"read","path":"README.md"}'>read</option>
<option value='{"kind":"write","path":"hello.txt","contentB64":"aGVsbG8K"}'>write</option>
<option value='{"kind":"delete","path":"hello.txt"}'>delete</option>
<option value='{"kind":"folders","path":"."}'>folders</option>
<option value='{"kind":"exec","command":"ls -la","taskId":"task-0001"}'>exec</option>
<option value='{"kind":"code_nav","op":"grep","pattern":"TODO"}'>code_nav grep</option>
<option value='{"kind":"code_nav","op":"files","glob":"**/*"}'>code_nav files</option>
<option value='{"kind":"lsp_diagnostics","paths":[]}'>lsp_diagnostics</option>
<option value='{"kind":"test_runner"}'>test_runner</option>
<option value='{"kind":"worktree","op":"add","taskId":"task-0001"}'>worktree add</option>
<option value='{"kind":"task_end","taskId":"task-0001"}'>task_end</option>
</select></p>
<textarea id="request"></textarea>
<p><button id="send">Send to selected folder</button> <span id="state"></span></p>
<pre id="result"></pre>
<h2>Events</h2>
<div id="events"></div>
<script>
"use strict";
let selected = null, since = 0;
const $ = (id) => document.getElementById(id);
const text = (t) => document.createTextNode(t);
$("template").onchange = () => { $("request").value = JSON.stringify(JSON.parse($("template").value), null, 2); };
$("template").onchange();

async function refreshFolders() {
  const list = (await (await fetch("/api/folders")).json()).folders;
  const body = $("folders");
  body.replaceChildren();
  if (!list.length) { const r = body.insertRow(); const c = r.insertCell(); c.colSpan = 5; c.append(text("none yet")); }
  if (!list.some((f) => f.id === selected)) selected = list.length ? list[0].id : null;
  for (const f of list) {
    const r = body.insertRow();
    const radio = document.createElement("input");
    radio.type = "radio"; radio.name = "folder"; radio.checked = f.id === selected;
    radio.onchange = () => { selected = f.id; };
    r.insertCell().append(radio);
    for (const v of [f.label, f.folderName, f.id, f.capabilities.join(", ")]) r.insertCell().append(text(v));
  }
}

async function refreshEvents() {
  const answer = await (await fetch("/api/events?since=" + since)).json();
  for (const e of answer.events) {
    const div = document.createElement("div");
    const kind = document.createElement("span"); kind.className = "kind"; kind.append(text(e.kind));
    div.append(text(new Date(e.time).toLocaleTimeString() + " "), kind, text(" " + e.folder + " " + JSON.stringify(e.data)));
    $("events").prepend(div);
  }
  since = answer.next;
}

$("send").onclick = async () => {
  if (!selected) { $("state").textContent = "no folder connected"; return; }
  let body;
  try { body = JSON.stringify(JSON.parse($("request").value)); } catch (e) { $("state").textContent = "not JSON: " + e.message; return; }
  $("state").textContent = "waiting for the result (approve commands in the helper's companion)…";
  const response = await fetch("/api/folders/" + encodeURIComponent(selected) + "/requests", { method: "POST", headers: { "Content-Type": "application/json" }, body });
  $("state").textContent = "HTTP " + response.status;
  $("result").textContent = JSON.stringify(await response.json(), null, 2);
};

async function tick() {
  try { await refreshFolders(); await refreshEvents(); } catch (e) { }
  setTimeout(tick, 1000);
}
tick();
</script>
</body>
</html>
)html";

}  // namespace skw::devserver
