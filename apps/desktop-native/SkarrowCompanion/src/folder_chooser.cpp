/*
 * Shows a modal, always-on-top dialog that starts in the home directory and accepts only
 * directories. It returns the first selected path, or an empty text when cancelled or when nothing
 * is selected.
 */
#include "apps/desktop-native/SkarrowCompanion/src/folder_chooser.h"

#include <QDir>
#include <QFileDialog>

namespace skw::companion {

QString FolderChooser::chooseDirectory(const QString& title, const QString& message) {
  QFileDialog dialog(nullptr, title, QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setToolTip(message);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().first();
}

}  // namespace skw::companion
