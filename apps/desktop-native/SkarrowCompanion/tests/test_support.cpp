/*
 * Implements FakeHelper, which writes a bash script named skw-helper into its temporary directory
 * and reads back the files each run of that script leaves there, plus waitFor built on
 * QTest::qWaitFor.
 */
#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace skw::companion::testing {

namespace {

// Each run increments the count in starts and numbers its files by it. A --resolve argument
// anywhere prints resolve.out and exits before any snippet runs. Otherwise every stdin line is
// appended to commands.N, and sed pulls out the cmd value, matching letters only. A matching
// on-CMD.sh replaces the default handling, in which only quit ends the loop.
const char* const kScript = R"SH(#!/bin/bash
dir="$(cd "$(dirname "$0")" && pwd)"
n=$(( $(cat "$dir/starts" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/starts"
printf '%s\n' "$@" > "$dir/args.$n"
env > "$dir/env.$n"
for arg in "$@"; do
  if [ "$arg" = --resolve ]; then
    cat "$dir/resolve.out" 2>/dev/null
    exit 0
  fi
done
[ -f "$dir/start.sh" ] && source "$dir/start.sh"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$dir/commands.$n"
  cmd=$(printf '%s' "$line" | sed -n 's/.*"cmd":"\([A-Za-z]*\)".*/\1/p')
  if [ -f "$dir/on-$cmd.sh" ]; then
    source "$dir/on-$cmd.sh"
  elif [ "$cmd" = quit ]; then
    exit 0
  fi
done
[ -f "$dir/eof.sh" ] && source "$dir/eof.sh"
exit 0
)SH";

}  // namespace

FakeHelper::FakeHelper() {
  QFile file(path());
  file.open(QIODevice::WriteOnly);
  file.write(kScript);
  file.close();
  // Owner read, write and execute let the script be started directly as a program.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString FakeHelper::path() const { return QDir(dir_.path()).filePath(QStringLiteral("skw-helper")); }

void FakeHelper::script(const QString& name, const QString& body) const {
  QFile file(QDir(dir_.path()).filePath(name));
  file.open(QIODevice::WriteOnly);
  file.write(body.toUtf8());
}

QByteArray FakeHelper::read(const QString& name) const {
  QFile file(QDir(dir_.path()).filePath(name));
  // An absent file reads as empty, which starts() turns into 0 through toInt.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FakeHelper::commands(int start) const {
  const QString text = QString::fromUtf8(read(QStringLiteral("commands.%1").arg(start)));
  // SkipEmptyParts drops the empty piece after the final newline, and an absent file yields an
  // empty list.
  return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int FakeHelper::starts() const { return read(QStringLiteral("starts")).trimmed().toInt(); }

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
  return QTest::qWaitFor(predicate, timeoutMs);
}

}  // namespace skw::companion::testing
