#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/key_store.h"

#include <QString>

#include <optional>

namespace skw::companion {

/// The API key in the system keychain (QtKeychain: the macOS Keychain, or the Secret Service on
/// Linux), one generic-password item with account "api-key" under the app's identifier as service.
/// Keeps the last key loaded or saved in memory, so the keychain is asked at most once per launch.
/// Errors of the keychain count as "no key".
class Keychain : public KeyStore {
 public:
  static constexpr const char* kAccount = "api-key";

  /// `service` is the item's service name (the app's identifier).
  explicit Keychain(QString service);

  [[nodiscard]] std::optional<QString> load() override;
  bool save(const QString& key) override;

 private:
  QString service_;
  std::optional<QString> cached_;
};

}  // namespace skw::companion
