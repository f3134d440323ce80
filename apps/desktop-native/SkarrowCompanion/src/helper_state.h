#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace skw::companion {

/// What the companion knows about the helper, built from its events; the menu and the settings
/// window show it. Changed on the main thread only.
struct HelperState {
  /// The global status line (already localised).
  QString statusText;
  /// Per-folder status line (already localised), keyed by the folder's resolved path.
  QMap<QString, QString> rootStatus;
  /// Folders the helper reported as connected, in arrival order, without duplicates.
  QStringList connectedFolders;
  /// Another instance holds the helper lock, or the lock failed: no helper is started.
  bool instanceBlocked = false;
  /// Number of tasks approved for their whole run.
  qint64 autoApproveCount = 0;
  /// The user has taken over the browser.
  bool browserUserControl = false;
  /// The service's web address from the helper's endpoint discovery.
  QString resolvedWebUrl;
  /// Folders whose last status was a close for an authentication reason.
  QSet<QString> authClosedFolders;

  friend bool operator==(const HelperState&, const HelperState&) = default;
};

}  // namespace skw::companion
