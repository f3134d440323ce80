#pragma once

#include <QString>

namespace skw::companion {

/// The app's identifier and its paths in the support directory shared with the helper.
class AppIdentity {
 public:
  /// The app's identifier: the keychain service name and the user-defaults domain.
  [[nodiscard]] static QString bundleIdentifier();
  /// The organisation domain and application name that make QSettings use that domain.
  [[nodiscard]] static QString organizationDomain();
  [[nodiscard]] static QString applicationName();
  /// The name shown to the user.
  [[nodiscard]] static QString displayName();

  /// `home` joined with "Library/Application Support/SkarrowCompanion" (the same path on every
  /// platform, so the helper and the companion agree on it).
  [[nodiscard]] static QString supportDirectory(const QString& home);
  /// The support directory followed by "/successor-pending".
  [[nodiscard]] static QString successorPendingPath(const QString& home);
  /// The support directory followed by "/key-handoff".
  [[nodiscard]] static QString keyHandoffPath(const QString& home);

  /// The same paths for the current user's home directory.
  [[nodiscard]] static QString supportDirectory();
  [[nodiscard]] static QString successorPendingPath();
  [[nodiscard]] static QString keyHandoffPath();
};

}  // namespace skw::companion
