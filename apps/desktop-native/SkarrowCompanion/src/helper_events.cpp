/*
 * Turns the helper's JSON event lines into HelperEvent values and folds each event into a
 * HelperState. Events that need further action (an approval request, a task end, a pending
 * approval) come back as a Followup for the caller. Members are read with strict type checks, so a
 * member of the wrong type counts as absent rather than being converted.
 */
#include "apps/desktop-native/SkarrowCompanion/src/helper_events.h"

#include "apps/desktop-native/SkarrowCompanion/src/status_table.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace skw::companion {

namespace {

/// The member `key` when it is a text.
std::optional<QString> textMember(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  // A number, null or missing member yields nothing, not its textual form.
  if (!value.isString()) {
    return std::nullopt;
  }
  return value.toString();
}

/// The member `key` when it is a whole number that a double holds exactly.
std::optional<qint64> wholeNumber(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!value.isDouble()) {
    return std::nullopt;
  }
  const double number = value.toDouble();
  // 2^53 − 1 is the largest integer a double holds exactly. 3.5, 1e20, NaN and infinity are all
  // rejected, while 42.0 gives 42.
  if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740991.0) {
    return std::nullopt;
  }
  return static_cast<qint64>(number);
}

}  // namespace

std::optional<HelperEvent> HelperEvents::parseLine(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  // Malformed JSON and valid non-object documents such as an array are both rejected; an object
  // without a text "ev" is rejected below.
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  const auto name = textMember(object, QStringLiteral("ev"));
  if (!name) {
    return std::nullopt;
  }
  return HelperEvent{*name, object};
}

QString HelperEvents::bundleOf(const QString& path) {
  static const QString marker = QStringLiteral(".app/Contents/MacOS/");
  const qsizetype at = path.indexOf(marker);
  // In "/Applications/X.app/Contents/MacOS/X" the marker starts at ".app", and keeping four more
  // characters gives "/Applications/X.app". A path without the marker is returned unchanged.
  return at < 0 ? path : path.left(at + 4);
}

QString HelperEvents::statusDisplay(const QString& code, const QString& arg, const QString& text,
                                    const Texts& texts) {
  const QString key = StatusTable::keyFor(code);
  // An empty key means StatusTable has no entry for the code, so the helper's own text is shown as
  // sent.
  return key.isEmpty() ? text : texts.format(key, {arg});
}

void HelperEvents::applyStatus(HelperState& state, const QJsonObject& object, const Texts& texts) {
  const QString code = textMember(object, QStringLiteral("code")).value_or(QString());
  QString arg = textMember(object, QStringLiteral("arg")).value_or(QString());
  const QString text = textMember(object, QStringLiteral("text")).value_or(QString());
  // No event handled here clears the blocked flag. The arg is shortened to the bundle before it is
  // formatted.
  if (StatusTable::blocksInstance(code)) {
    state.instanceBlocked = true;
    arg = bundleOf(arg);
  }
  const QString shown = statusDisplay(code, arg, text, texts);
  // A status carrying a folder updates only that folder's entry and its auth-closed mark, leaving
  // the global status text alone.
  if (const auto folder = textMember(object, QStringLiteral("folder"))) {
    state.rootStatus.insert(*folder, shown);
    if (StatusTable::isAuthClose(code)) {
      state.authClosedFolders.insert(*folder);
    } else {
      state.authClosedFolders.remove(*folder);
    }
    return;
  }
  state.statusText = shown;
  // "idle" also drops all per-folder state, so stale folder entries vanish when the helper goes
  // idle.
  if (code == QLatin1String("idle")) {
    state.connectedFolders.clear();
    state.rootStatus.clear();
    state.authClosedFolders.clear();
  }
}

std::optional<ConfirmRequest> HelperEvents::readConfirm(const QJsonObject& object) {
  const auto id = wholeNumber(object, QStringLiteral("id"));
  // A missing, fractional or negative id discards the whole request. The other members default to
  // empty, and taskId stays absent unless it is a text.
  if (!id || *id < 0) {
    return std::nullopt;
  }
  ConfirmRequest request;
  request.id = *id;
  request.command = textMember(object, QStringLiteral("command")).value_or(QString());
  request.taskId = textMember(object, QStringLiteral("taskId"));
  request.base = textMember(object, QStringLiteral("base")).value_or(QString());
  request.folder = textMember(object, QStringLiteral("folder")).value_or(QString());
  // Only a JSON true counts; a missing or non-boolean member gives false.
  request.sandbox = object.value(QStringLiteral("sandbox")).toBool(false);
  return request;
}

HelperEvents::Followup HelperEvents::apply(HelperState& state, const QString& name, const QJsonObject& object,
                                           const Texts& texts) {
  Followup followup;
  if (name == QLatin1String("status")) {
    applyStatus(state, object, texts);
  } else if (name == QLatin1String("connected")) {
    const auto folder = textMember(object, QStringLiteral("folder"));
    // Repeated "connected" events keep a single entry, while "disconnected" removes every copy.
    if (folder && !state.connectedFolders.contains(*folder)) {
      state.connectedFolders.append(*folder);
    }
  } else if (name == QLatin1String("disconnected")) {
    if (const auto folder = textMember(object, QStringLiteral("folder"))) {
      state.connectedFolders.removeAll(*folder);
    }
  } else if (name == QLatin1String("autoApprove")) {
    // A negative or non-whole count is ignored, keeping the previous count.
    if (const auto count = wholeNumber(object, QStringLiteral("count")); count && *count >= 0) {
      state.autoApproveCount = *count;
    }
  } else if (name == QLatin1String("endpoints")) {
    if (const auto web = textMember(object, QStringLiteral("webUrl"))) {
      state.resolvedWebUrl = *web;
    }
  } else if (name == QLatin1String("browserControl")) {
    state.browserUserControl = object.value(QStringLiteral("user")).toBool(false);
  } else if (name == QLatin1String("confirm")) {
    if (auto request = readConfirm(object)) {
      followup.kind = Followup::Kind::Confirm;
      followup.confirm = std::move(*request);
    }
  } else if (name == QLatin1String("taskEnd")) {
    // Unlike approvalPending, a taskEnd without a text taskId still produces a followup, with
    // taskId left empty.
    followup.kind = Followup::Kind::TaskEnd;
    followup.taskId = textMember(object, QStringLiteral("taskId"));
  } else if (name == QLatin1String("approvalPending")) {
    if (const auto task = textMember(object, QStringLiteral("taskId"))) {
      followup.kind = Followup::Kind::ApprovalPending;
      followup.taskId = task;
      followup.toolName = textMember(object, QStringLiteral("toolName")).value_or(QString());
    }
  }
  return followup;
}

}  // namespace skw::companion
