#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/menu_model.h"

#include <QMenu>
#include <QObject>

#include <functional>

namespace skw::companion {

/// A QMenu that shows a list of menu rows; choosing a button calls the handler with its row.
class TrayMenu : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const MenuEntry&)>;

  explicit TrayMenu(Handler handler, QObject* parent = nullptr);

  /// Replaces the menu's content with `rows`.
  void show(const QList<MenuEntry>& rows);

  [[nodiscard]] QMenu* menu() { return &menu_; }

  /// `title` with "&" doubled, so QMenu shows it as written.
  [[nodiscard]] static QString escaped(const QString& title);

 private:
  void fill(QMenu& menu, const QList<MenuEntry>& rows);

  Handler handler_;
  QMenu menu_;
};

}  // namespace skw::companion
