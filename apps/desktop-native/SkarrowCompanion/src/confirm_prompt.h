#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_events.h"
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QString>
#include <QStringList>

namespace skw::companion {

/// The content of the approval alert for one "confirm" event and the answer behind each button.
struct ConfirmPrompt {
  /// Longest command shown, in characters (grapheme clusters); a longer one is cut and gets "…".
  static constexpr int kMaxCommandCharacters = 800;

  qint64 id = 0;
  QString title;
  QString informativeText;
  /// Button titles in order: run, then run-all (only with a task id), then deny.
  QStringList buttons;
  /// The answer of each button: "yes", "all", "no".
  QStringList answers;

  [[nodiscard]] static ConfirmPrompt build(const ConfirmRequest& request, const Texts& texts);

  /// `command` cut to its first 800 characters followed by "…" when it is longer.
  [[nodiscard]] static QString cutCommand(const QString& command);

  /// The answer for the button at `index`; "no" for any other index (the alert was dismissed).
  [[nodiscard]] QString answerFor(int index) const;
};

}  // namespace skw::companion
