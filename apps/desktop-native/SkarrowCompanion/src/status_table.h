#pragma once

#include <QString>

namespace skw::companion {

/// Maps the helper's status codes to the localisation keys of their display texts.
class StatusTable {
 public:
  /// The key for `code`, or an empty text when the code is not in the table.
  [[nodiscard]] static QString keyFor(const QString& code);

  /// Whether `code` is a close of the server connection for an authentication reason
  /// (its key starts with "status.auth.").
  [[nodiscard]] static bool isAuthClose(const QString& code);

  /// Whether `code` means another instance holds the helper's lock, or the lock failed.
  [[nodiscard]] static bool blocksInstance(const QString& code);
};

}  // namespace skw::companion
