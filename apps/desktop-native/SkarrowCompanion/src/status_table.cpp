/*
 * Translates helper status codes into localisation keys through one fixed hash table and
 * classifies codes. isAuthClose goes by the "status.auth." prefix of the looked-up key, and
 * blocksInstance compares the code against two codes directly.
 */
#include "apps/desktop-native/SkarrowCompanion/src/status_table.h"

#include <QHash>

namespace skw::companion {

namespace {

const QHash<QString, QString>& table() {
  // A function-local static builds the table once on first call, and C++ makes that initialisation
  // thread-safe. The keys under "status.auth." are exactly the codes isAuthClose reports, so
  // "api_key_required" maps to "status.apiKeyRequired" and is not an auth close, while
  // "api_key_revoked" is.
  static const QHash<QString, QString> rows{
      {QStringLiteral("connecting"), QStringLiteral("status.connecting")},
      {QStringLiteral("connected"), QStringLiteral("status.connected")},
      {QStringLiteral("server_error"), QStringLiteral("status.serverError")},
      {QStringLiteral("reconnecting"), QStringLiteral("status.reconnecting")},
      {QStringLiteral("closed"), QStringLiteral("status.closed")},
      {QStringLiteral("idle"), QStringLiteral("status.idle")},
      {QStringLiteral("api_key_required"), QStringLiteral("status.apiKeyRequired")},
      {QStringLiteral("folder_open_failed"), QStringLiteral("status.folderOpenFailed")},
      {QStringLiteral("instance_conflict"), QStringLiteral("status.instance_conflict")},
      {QStringLiteral("api_key_revoked"), QStringLiteral("status.auth.apiKeyRevoked")},
      {QStringLiteral("api_key_invalid"), QStringLiteral("status.auth.apiKeyInvalid")},
      {QStringLiteral("api_key_expired"), QStringLiteral("status.auth.apiKeyExpired")},
      {QStringLiteral("api_key_inactive"), QStringLiteral("status.auth.apiKeyInactive")},
      {QStringLiteral("account_disabled"), QStringLiteral("status.auth.accountDisabled")},
      {QStringLiteral("account_deleted"), QStringLiteral("status.auth.accountDeleted")},
      {QStringLiteral("bridge_scope_required"), QStringLiteral("status.auth.scopeRequired")},
      {QStringLiteral("device_conflict"), QStringLiteral("status.deviceConflict")},
      {QStringLiteral("instance_lock_failed"), QStringLiteral("status.instance_lock_failed")},
  };
  return rows;
}

}  // namespace

// An unknown code gives an empty string, because QHash::value returns a default-constructed value.
QString StatusTable::keyFor(const QString& code) { return table().value(code); }

bool StatusTable::isAuthClose(const QString& code) {
  // Unknown codes give an empty key and so never count as auth closes.
  return keyFor(code).startsWith(QLatin1String("status.auth."));
}

bool StatusTable::blocksInstance(const QString& code) {
  return code == QLatin1String("instance_conflict") || code == QLatin1String("instance_lock_failed");
}

}  // namespace skw::companion
