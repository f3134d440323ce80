#pragma once

#include <QString>

#include <optional>

namespace skw::companion {

/// Rules for the service address the user types in the settings.
class ServerAddress {
 public:
  /// The address used when none is stored or the field is left empty.
  [[nodiscard]] static QString defaultAddress();

  /// The canonical form "scheme://host[:port]" of an http or https address with a host; an IPv6
  /// host is written in square brackets. Surrounding whitespace is ignored; path, query, fragment
  /// and user information are dropped. Anything else gives nothing.
  [[nodiscard]] static std::optional<QString> normalizeServer(const QString& text);

  /// Whether `text` is a plain "http" address of a host other than "localhost", "127.0.0.1" and
  /// "::1" (so the API key would cross the network unencrypted).
  [[nodiscard]] static bool isPlainRemoteHttp(const QString& text);
};

}  // namespace skw::companion
