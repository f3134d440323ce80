/*
 * Rebuilds the tray QMenu from a list of rows. show clears the old actions, and fill adds
 * separators, disabled text rows, nested submenus and buttons, calling itself again for each
 * submenu. Each button's triggered signal calls the stored handler with a copy of its row.
 */
#include "apps/desktop-native/SkarrowCompanion/src/tray_menu.h"

namespace skw::companion {

TrayMenu::TrayMenu(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

QString TrayMenu::escaped(const QString& title) {
  QString out = title;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void TrayMenu::show(const QList<MenuEntry>& rows) {
  // The old rows go later: a row's own action may be what triggered this rebuild.
  const QList<QAction*> old = menu_.actions();
  for (QAction* action : old) {
    menu_.removeAction(action);
    // A submenu owns its own menu action, so deleting the submenu later takes that action with it.
    if (QMenu* submenu = action->menu()) {
      submenu->deleteLater();
    } else if (action->parent() == &menu_) {
      action->deleteLater();
    }
  }
  fill(menu_, rows);
}

void TrayMenu::fill(QMenu& menu, const QList<MenuEntry>& rows) {
  for (const MenuEntry& row : rows) {
    switch (row.kind) {
      case MenuEntry::Kind::Divider:
        menu.addSeparator();
        break;
      case MenuEntry::Kind::Text:
        menu.addAction(escaped(row.title))->setEnabled(false);
        break;
      case MenuEntry::Kind::Submenu: {
        QMenu* submenu = menu.addMenu(escaped(row.title));
        fill(*submenu, row.children);
        break;
      }
      case MenuEntry::Kind::Button: {
        QAction* action = menu.addAction(escaped(row.title));
        // The row is captured by value, so the handler still gets it after the list passed to show
        // is gone.
        QObject::connect(action, &QAction::triggered, this, [this, row] {
          if (handler_) {
            handler_(row);
          }
        });
        break;
      }
    }
  }
}

}  // namespace skw::companion
