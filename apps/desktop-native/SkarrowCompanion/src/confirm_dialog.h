#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/confirm_prompt.h"

namespace skw::companion {

/// The approval alert: a modal warning box with the prompt's buttons.
class ConfirmDialog {
 public:
  /// Shows the alert and returns the index of the chosen button; -1 when it was dismissed.
  [[nodiscard]] static int ask(const ConfirmPrompt& prompt);
};

}  // namespace skw::companion
