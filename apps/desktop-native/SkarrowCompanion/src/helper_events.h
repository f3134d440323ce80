#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_state.h"
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace skw::companion {

/// One approval request of the helper (a "confirm" event).
struct ConfirmRequest {
  qint64 id = 0;
  QString command;
  std::optional<QString> taskId;
  QString base;
  QString folder;
  bool sandbox = false;
};

/// One event line of the helper: its name and the whole object.
struct HelperEvent {
  QString name;
  QJsonObject object;
};

/// Reads the helper's event lines and applies them to the published state.
class HelperEvents {
 public:
  /// What the caller still has to do after an event was applied to the state.
  struct Followup {
    enum class Kind { None, Confirm, TaskEnd, ApprovalPending };
    Kind kind = Kind::None;
    ConfirmRequest confirm;
    std::optional<QString> taskId;
    QString toolName;
  };

  /// Parses one line (without its line feed): an object with a text member "ev", else nothing.
  [[nodiscard]] static std::optional<HelperEvent> parseLine(const QByteArray& line);

  /// Applies event `name` with members `object` to `state`; the display texts come from `texts`.
  /// Unknown events and events whose members are unusable leave the state as it is.
  static Followup apply(HelperState& state, const QString& name, const QJsonObject& object,
                        const Texts& texts);

  /// The text shown for a status: the localised key of `code` formatted with `arg`, or the helper's
  /// own `text` when the code is unknown.
  [[nodiscard]] static QString statusDisplay(const QString& code, const QString& arg, const QString& text,
                                             const Texts& texts);

  /// An executable path inside an app bundle is shortened to the bundle (ending in ".app").
  [[nodiscard]] static QString bundleOf(const QString& path);

 private:
  static void applyStatus(HelperState& state, const QJsonObject& object, const Texts& texts);
  static std::optional<ConfirmRequest> readConfirm(const QJsonObject& object);
};

}  // namespace skw::companion
