#pragma once

#include <QString>

namespace skw::companion {

/// One user notification.
struct Notification {
  /// Identifies the notification; posting again with the same identifier replaces the older one.
  QString identifier;
  QString title;
  QString body;
  /// The page opened when the user clicks the notification; empty for none.
  QString url;
  /// Plays the default sound.
  bool sound = true;
};

/// Posts user notifications and removes delivered ones. Clicks are handled by the implementation
/// (it opens the notification's url).
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(const Notification& notification) = 0;
  /// Removes the delivered notification with `identifier`, when there is one.
  virtual void remove(const QString& identifier) = 0;
};

}  // namespace skw::companion
