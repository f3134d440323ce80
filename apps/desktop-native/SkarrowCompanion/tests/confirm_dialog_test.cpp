/*
 * Drives ConfirmDialog::ask, which blocks modally. whenShown queues a zero-delay timer that fires
 * once the dialog's event loop runs, finds the active QMessageBox and acts on it. This lets a test
 * inspect the alert and click a button or press Escape before ask returns the chosen index.
 */
#include "apps/desktop-native/SkarrowCompanion/src/confirm_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

ConfirmPrompt prompt(bool withTask) {
  ConfirmRequest request;
  request.id = 5;
  request.command = QStringLiteral("git push");
  request.folder = QStringLiteral("/w/a");
  if (withTask) {
    request.taskId = QStringLiteral("t-5");
  }
  return ConfirmPrompt::build(request, Texts(Texts::Language::English));
}

/// Once the alert is up, records what it shows and then acts on it.
void whenShown(const std::function<void(QMessageBox&)>& act) {
  // The timer must be queued before ask is called, since ask does not return until the dialog is
  // answered.
  QTimer::singleShot(0, [act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    act(*box);
  });
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == title) {
      // Returns nullptr when no button has that exact title.
      return qobject_cast<QPushButton*>(button);
    }
  }
  return nullptr;
}

TEST(ConfirmDialogTest, ShowsAWarningAndReturnsTheChosenButton) {
  QString text;
  QString info;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList titles;
  whenShown([&](QMessageBox& box) {
    text = box.text();
    info = box.informativeText();
    icon = box.icon();
    for (QAbstractButton* button : box.buttons()) {
      titles << button->text();
    }
    buttonTitled(box, QStringLiteral("Allow all for this task"))->click();
  });
  // With a task id there are three buttons, and index 1 is "Allow all for this task".
  EXPECT_EQ(ConfirmDialog::ask(prompt(true)), 1);
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(text, QStringLiteral("Run this command?"));
  EXPECT_TRUE(info.startsWith(QStringLiteral("git push\n\nFolder: /w/a\n")));
  // Sorted, because the order of box.buttons() need not match the prompt's order.
  titles.sort();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Allow all for this task"), QStringLiteral("Deny"),
                                 QStringLiteral("Run")}));
}

TEST(ConfirmDialogTest, EscapeDenies) {
  whenShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
  const ConfirmPrompt twoButtons = prompt(false);
  const int chosen = ConfirmDialog::ask(twoButtons);
  // Without a task there are two buttons; Escape gives index 1, which answerFor maps to "no".
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(twoButtons.answerFor(chosen), QStringLiteral("no"));
}

}  // namespace
}  // namespace skw::companion
