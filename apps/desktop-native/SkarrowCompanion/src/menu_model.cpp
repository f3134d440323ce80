/*
 * Builds the tray menu as a plain tree of MenuEntry values from a HelperState, so the tray can
 * render it and compare an old and a new menu with ==. build lays the rows out top to bottom: a
 * status line when no folder is connected, one submenu per connected folder from folderSubmenu,
 * conditional action buttons, then the fixed web, update, settings and quit rows between dividers.
 * Every title comes from a Texts key, and folderName gives the short label that each folder
 * submenu shows.
 */
#include "apps/desktop-native/SkarrowCompanion/src/menu_model.h"

namespace skw::companion {

namespace {

// Text rows carry no action and no folder; they only show their title.
MenuEntry text(const QString& title) {
  return MenuEntry{MenuEntry::Kind::Text, title, MenuEntry::Action::None, {}, {}};
}

MenuEntry button(const QString& title, MenuEntry::Action action, const QString& folder = {}) {
  return MenuEntry{MenuEntry::Kind::Button, title, action, folder, {}};
}

MenuEntry divider() { return MenuEntry{MenuEntry::Kind::Divider, {}, MenuEntry::Action::None, {}, {}}; }

}  // namespace

// Strips trailing slashes but keeps a lone "/", then takes what follows the last slash:
// "/home/a/docs//" becomes "/home/a/docs" and gives "docs". For "/" the loop stops at size one and
// the tail after the slash is empty, so the trimmed "/" itself is returned.
QString MenuModel::folderName(const QString& folder) {
  QString trimmed = folder;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
    trimmed.chop(1);
  }
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
  return name.isEmpty() ? trimmed : name;
}

MenuEntry MenuModel::folderSubmenu(const HelperState& state, const QString& folder, const Texts& texts) {
  MenuEntry submenu{MenuEntry::Kind::Submenu,
                    texts.format(QStringLiteral("menu.folder"), {folderName(folder)}),
                    MenuEntry::Action::None,
                    folder,
                    {}};
  // The full path comes first as an inert row, so the submenu names the folder exactly even when
  // folderName shortens it.
  submenu.children.append(text(folder));
  // A status row appears only for folders that have an entry in rootStatus, and the stored value
  // is inserted as it is.
  if (const auto status = state.rootStatus.find(folder); status != state.rootStatus.end()) {
    submenu.children.append(text(texts.format(QStringLiteral("menu.status"), {status.value()})));
  }
  submenu.children.append(
      button(texts.text(QStringLiteral("menu.openInFinder")), MenuEntry::Action::OpenFolder, folder));
  submenu.children.append(
      button(texts.text(QStringLiteral("menu.disconnect")), MenuEntry::Action::Disconnect, folder));
  return submenu;
}

QList<MenuEntry> MenuModel::build(const HelperState& state, bool browserEnabled, const Texts& texts) {
  QList<MenuEntry> rows;
  // This is the same emptiness test as showsConnectedIcon, so the icon and the menu agree on
  // whether anything is connected.
  const bool anyFolder = !state.connectedFolders.isEmpty();
  if (!anyFolder) {
    rows.append(text(texts.format(QStringLiteral("menu.status"), {state.statusText})));
  }
  for (const QString& folder : state.connectedFolders) {
    rows.append(folderSubmenu(state, folder, texts));
  }
  if (state.instanceBlocked) {
    rows.append(button(texts.text(QStringLiteral("menu.retry")), MenuEntry::Action::RetryInstance));
  }
  rows.append(divider());
  rows.append(
      button(texts.text(anyFolder ? QStringLiteral("menu.addFolder") : QStringLiteral("menu.connectFolder")),
             MenuEntry::Action::ChooseFolder));
  // Shown only for two or more folders; a single folder is disconnected from its own submenu.
  if (state.connectedFolders.size() >= 2) {
    rows.append(button(texts.text(QStringLiteral("menu.disconnectAll")), MenuEntry::Action::DisconnectAll));
  }
  if (state.autoApproveCount >= 1) {
    rows.append(button(
        texts.format(QStringLiteral("menu.clearAutoApprove"), {QString::number(state.autoApproveCount)}),
        MenuEntry::Action::ClearAutoApprove));
  }
  // Browser rows need both the setting and at least one folder. The first button's title flips
  // between release and takeover with browserUserControl, but its action stays BrowserControl
  // either way.
  if (browserEnabled && anyFolder) {
    rows.append(button(texts.text(state.browserUserControl ? QStringLiteral("menu.browser.release")
                                                           : QStringLiteral("menu.browser.takeover")),
                       MenuEntry::Action::BrowserControl));
    rows.append(button(texts.text(QStringLiteral("menu.browser.stop")), MenuEntry::Action::BrowserStop));
  }
  rows.append(divider());
  rows.append(button(texts.text(QStringLiteral("menu.openWeb")), MenuEntry::Action::OpenWeb));
  rows.append(button(texts.text(QStringLiteral("menu.checkUpdates")), MenuEntry::Action::CheckUpdates));
  rows.append(button(texts.text(QStringLiteral("menu.settings")), MenuEntry::Action::OpenSettings));
  rows.append(divider());
  rows.append(button(texts.text(QStringLiteral("menu.quit")), MenuEntry::Action::Quit));
  return rows;
}

}  // namespace skw::companion
