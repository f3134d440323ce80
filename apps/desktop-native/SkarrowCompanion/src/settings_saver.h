#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"

#include <QString>

namespace skw::companion {

/// What the settings form holds when the user saves.
struct SettingsForm {
  QString server;
  QString apiKey;
  bool browserEnabled = false;
};

/// The result of one save.
struct SaveResult {
  /// The address was refused: nothing was saved.
  bool serverInvalid = false;
  /// The address as stored (normalised), shown in the form after a save.
  QString server;
  bool saved = false;
};

/// Applies the settings form: stores the address, the key and the browser switch, and restarts the
/// helper only when the address or the key changed, or when a folder was closed for an
/// authentication reason (so a re-entered key is tried again).
class SettingsSaver {
 public:
  static SaveResult save(const SettingsForm& form, HelperManager& manager);
};

}  // namespace skw::companion
