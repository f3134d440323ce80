#pragma once

#include <QString>

#include <optional>

namespace skw::companion {

/// Where the API key is kept between launches.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  /// The stored key, or nothing when there is none or the store cannot be read.
  [[nodiscard]] virtual std::optional<QString> load() = 0;
  /// Replaces the stored key; an empty key deletes it. Returns whether the store accepted it.
  virtual bool save(const QString& key) = 0;
};

}  // namespace skw::companion
