#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_state.h"
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QList>
#include <QString>

namespace skw::companion {

/// One row of the tray menu, built from the published state.
struct MenuEntry {
  enum class Kind { Text, Submenu, Button, Divider };
  enum class Action {
    None,
    RetryInstance,
    ChooseFolder,
    DisconnectAll,
    ClearAutoApprove,
    BrowserControl,
    BrowserStop,
    OpenWeb,
    CheckUpdates,
    OpenSettings,
    Quit,
    OpenFolder,
    Disconnect,
  };

  Kind kind = Kind::Text;
  QString title;
  Action action = Action::None;
  /// The folder a folder row or its buttons are about.
  QString folder;
  QList<MenuEntry> children;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

/// The tray menu's rows, top to bottom, for a state; rebuilt whenever the state changes.
class MenuModel {
 public:
  [[nodiscard]] static QList<MenuEntry> build(const HelperState& state, bool browserEnabled,
                                              const Texts& texts);

  /// The last path component of `folder` (the folder itself when it has none, as for "/").
  [[nodiscard]] static QString folderName(const QString& folder);

  /// Whether the tray shows the connected icon (gear folder) rather than the question-mark folder.
  [[nodiscard]] static bool showsConnectedIcon(const HelperState& state) {
    return !state.connectedFolders.isEmpty();
  }

 private:
  [[nodiscard]] static MenuEntry folderSubmenu(const HelperState& state, const QString& folder,
                                               const Texts& texts);
};

}  // namespace skw::companion
