#pragma once

#include <QIcon>

namespace skw::companion {

/// The tray icons, drawn in code: a folder with a question mark while nothing is connected, a
/// folder with a gear while at least one folder is connected.
class TrayIcons {
 public:
  [[nodiscard]] static QIcon questionFolder();
  [[nodiscard]] static QIcon gearFolder();
  [[nodiscard]] static QIcon forState(bool anyFolderConnected) {
    return anyFolderConnected ? gearFolder() : questionFolder();
  }
};

}  // namespace skw::companion
