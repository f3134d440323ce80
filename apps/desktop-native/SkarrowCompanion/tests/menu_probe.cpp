/*
 * Turns Qt menus into forms tests can assert on: menuPicture renders a QMenu as indented lines,
 * findAction finds an action by title, and sameImage compares icons by their pixels.
 */
#include "apps/desktop-native/SkarrowCompanion/tests/menu_probe.h"

#include <QImage>
#include <QPixmap>

namespace skw::companion::testing {

QStringList menuPicture(const QMenu& menu, const QString& indent) {
  QStringList out;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      out << indent + QStringLiteral("-");
    } else if (QMenu* submenu = action->menu()) {
      out << indent + action->text() + QStringLiteral(" >");
      out << menuPicture(*submenu, indent + QStringLiteral("  "));
    } else {
      out << indent + action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
  }
  return out;
}

QAction* findAction(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    // The action's own title is checked before its submenu, so a submenu whose title matches is
    // returned itself.
    if (action->text() == text) {
      return action;
    }
    if (QMenu* submenu = action->menu()) {
      if (QAction* inner = findAction(*submenu, text)) {
        return inner;
      }
    }
  }
  return nullptr;
}

bool sameImage(const QIcon& a, const QIcon& b) {
  // Compares rendered 32x32 images, so icons from different sources are equal when they draw the
  // same pixels.
  return a.pixmap(32, 32).toImage() == b.pixmap(32, 32).toImage();
}

}  // namespace skw::companion::testing
