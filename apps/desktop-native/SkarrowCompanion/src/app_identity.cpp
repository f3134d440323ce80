/*
 * Fixed names of the app and the paths under the user's support directory. Each path is built from
 * an explicit home directory, and the overloads without an argument only supply QDir::homePath().
 */
#include "apps/desktop-native/SkarrowCompanion/src/app_identity.h"

#include <QDir>

namespace skw::companion {

QString AppIdentity::bundleIdentifier() { return QStringLiteral("com.skarrow.SkarrowCompanion"); }

QString AppIdentity::organizationDomain() { return QStringLiteral("skarrow.com"); }

QString AppIdentity::applicationName() { return QStringLiteral("SkarrowCompanion"); }

QString AppIdentity::displayName() { return QStringLiteral("Skarrow Companion"); }

QString AppIdentity::supportDirectory(const QString& home) {
  // QDir::filePath joins with a single separator, so "/Users/a" gives
  // "/Users/a/Library/Application Support/SkarrowCompanion"; the two file paths below append to
  // this result with "/".
  return QDir(home).filePath(QStringLiteral("Library/Application Support/SkarrowCompanion"));
}

QString AppIdentity::successorPendingPath(const QString& home) {
  return supportDirectory(home) + QStringLiteral("/successor-pending");
}

QString AppIdentity::keyHandoffPath(const QString& home) {
  return supportDirectory(home) + QStringLiteral("/key-handoff");
}

QString AppIdentity::supportDirectory() { return supportDirectory(QDir::homePath()); }

QString AppIdentity::successorPendingPath() { return successorPendingPath(QDir::homePath()); }

QString AppIdentity::keyHandoffPath() { return keyHandoffPath(QDir::homePath()); }

}  // namespace skw::companion
