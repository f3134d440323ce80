#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <QStringList>

namespace skw::companion::testing {

/// The visible menu as text: "title" per action (" (off)" when disabled), "-" for separators,
/// "title >" for a submenu followed by its rows indented by two spaces.
[[nodiscard]] QStringList menuPicture(const QMenu& menu, const QString& indent = {});

/// The first action titled `text`, searched depth first through submenus; null when none.
[[nodiscard]] QAction* findAction(const QMenu& menu, const QString& text);

/// Whether two icons draw the same 32×32 image.
[[nodiscard]] bool sameImage(const QIcon& a, const QIcon& b);

}  // namespace skw::companion::testing
