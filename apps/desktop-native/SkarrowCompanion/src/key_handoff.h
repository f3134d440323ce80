#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/key_store.h"

#include <QString>

#include <functional>

namespace skw::companion {

/// Receives the API key that an update script hands over through a FIFO in the support directory,
/// so the new copy of the app need not ask the keychain again. Run once at launch, before the
/// helper starts.
class KeyHandoff {
 public:
  /// How one hand-off ended. Only `Saved` stores a key; the FIFO path is removed in every case.
  enum class Outcome {
    Absent,      ///< nothing at the path
    Irregular,   ///< not a FIFO, another owner, a mode other than 0600, or swapped after the check
    ReadFailed,  ///< opening or reading failed
    TimedOut,    ///< the writer did not finish within the time limit
    TooLarge,    ///< more than 4096 bytes arrived
    Rejected,    ///< the data was empty, longer than 512 bytes or not UTF-8
    Saved,       ///< the key was handed to the key store (which may still have refused it)
  };

  struct Options {
    QString path;
    int timeoutMs = 3000;
    /// Runs between the check of the path and its opening (lets tests swap the file).
    std::function<void()> afterCheck;
  };

  /// Reads the FIFO at `options.path`, saves the key in `store`, and removes the path.
  static Outcome consume(KeyStore& store, const Options& options);
  /// The same at the app's hand-off path with the default limit.
  static Outcome consume(KeyStore& store);
};

}  // namespace skw::companion
