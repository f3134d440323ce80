#pragma once

#include <QString>

namespace skw::companion {

/// The directory chooser of "connect folder".
class FolderChooser {
 public:
  /// Shows a chooser for directories only (new directories may be created); returns the chosen
  /// path, or an empty text when cancelled.
  [[nodiscard]] static QString chooseDirectory(const QString& title, const QString& message);
};

}  // namespace skw::companion
