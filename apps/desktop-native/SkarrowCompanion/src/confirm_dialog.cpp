/*
 * Shows a ConfirmPrompt as a modal, always-on-top warning box and maps the clicked button back to
 * its position in the prompt's button list.
 */
#include "apps/desktop-native/SkarrowCompanion/src/confirm_dialog.h"

#include "apps/desktop-native/SkarrowCompanion/src/app_identity.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

namespace skw::companion {

int ConfirmDialog::ask(const ConfirmPrompt& prompt) {
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(AppIdentity::displayName());
  box.setText(prompt.title);
  box.setInformativeText(prompt.informativeText);
  box.setTextFormat(Qt::PlainText);
  QList<QAbstractButton*> buttons;
  for (qsizetype i = 0; i < prompt.buttons.size(); ++i) {
    const bool last = i == prompt.buttons.size() - 1;
    // For run, run-all and deny the roles are accept, action and reject. A single button gets
    // accept, because the first check wins.
    const auto role = i == 0 ? QMessageBox::AcceptRole
                      : last ? QMessageBox::RejectRole
                             : QMessageBox::ActionRole;
    buttons.append(box.addButton(prompt.buttons.at(i), role));
  }
  if (!buttons.isEmpty()) {
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box.setEscapeButton(buttons.last());
  }
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  // Escape clicks the last button and so reports its index; when no added button was clicked,
  // indexOf gives -1.
  return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

}  // namespace skw::companion
