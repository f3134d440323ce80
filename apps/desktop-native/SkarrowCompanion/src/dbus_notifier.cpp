/*
 * Posts notifications to the desktop notification service asynchronously. It maps the caller's
 * identifiers to the ids the service returns, filled in as each Notify reply arrives. Unanswered
 * Notify calls are counted per identifier, so remove() works before a reply comes: the identifier
 * is marked and the id that later comes back is closed instead of remembered. Click and close
 * signals arrive keyed by service id and are mapped back through the same tables.
 */
#include "apps/desktop-native/SkarrowCompanion/src/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace skw::companion {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DbusNotifier::DbusNotifier(QDBusConnection bus, QString appName, QString openLabel, UrlOpener opener,
                           QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      appName_(std::move(appName)),
      openLabel_(std::move(openLabel)),
      opener_(std::move(opener)) {
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(onNotificationClosed(uint, uint)));
}

void DbusNotifier::post(const Notification& notification) {
  // An identifier that is already shown passes its service id, so the service replaces that
  // notification; 0 asks for a new one.
  const uint replaces = ids_.value(notification.identifier, 0);
  QVariantMap hints;
  if (notification.sound) {
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  }
  // Actions are key/label pairs; only a notification with a url gets the "default" action that
  // onActionInvoked reacts to.
  const QStringList actions =
      notification.url.isEmpty() ? QStringList{} : QStringList{QStringLiteral("default"), openLabel_};
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << appName_ << replaces << QString() << notification.title << notification.body << actions << hints
       << qint32(-1);
  // Copied so the reply handler does not depend on `notification` outliving this call.
  const QString identifier = notification.identifier;
  const QString url = notification.url;
  ++pending_[identifier];
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, identifier, url](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     answered(identifier, url, *finished);
                   });
}

void DbusNotifier::answered(const QString& identifier, const QString& url, const QDBusPendingCall& call) {
  const bool last = --pending_[identifier] <= 0;
  if (last) {
    pending_.remove(identifier);
  }
  const QDBusPendingReply<uint> reply = call;
  const auto closing = closeWhenShown_.find(identifier);
  if (closing != closeWhenShown_.end()) {
    // Removed while the service was still showing it: close what it shows, once.
    if (!reply.isError() && reply.value() != closing.value()) {
      close(reply.value());
      closing.value() = reply.value();
    }
    if (last) {
      closeWhenShown_.erase(closing);
    }
    return;
  }
  if (!reply.isError()) {
    remember(identifier, reply.value(), url);
  }
}

void DbusNotifier::remove(const QString& identifier) {
  const auto found = ids_.find(identifier);
  const uint id = found == ids_.end() ? 0 : found.value();
  if (pending_.contains(identifier)) {
    // Marked only while a Notify is unanswered; otherwise the close below is all that is needed.
    closeWhenShown_.insert(identifier, id);
  }
  if (id != 0) {
    forget(id);
    close(id);
  }
}

std::optional<uint> DbusNotifier::shownId(const QString& identifier) const {
  const auto found = ids_.find(identifier);
  return found == ids_.end() ? std::nullopt : std::optional<uint>(found.value());
}

void DbusNotifier::close(uint id) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << id;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DbusNotifier::remember(const QString& identifier, uint id, const QString& url) {
  const auto previous = ids_.find(identifier);
  // A different id means the service showed a new notification instead of replacing the old one,
  // so the old id's mappings are dropped first.
  if (previous != ids_.end() && previous.value() != id) {
    forget(previous.value());
  }
  ids_.insert(identifier, id);
  identifiers_.insert(id, identifier);
  if (url.isEmpty()) {
    urls_.remove(id);
  } else {
    urls_.insert(id, url);
  }
}

void DbusNotifier::forget(uint id) {
  const QString identifier = identifiers_.take(id);
  urls_.remove(id);
  // The identifier's mapping is removed only while it still points to this id. Closing an older id
  // therefore leaves a newer notification with the same identifier tracked.
  if (!identifier.isEmpty() && ids_.value(identifier) == id) {
    ids_.remove(identifier);
  }
}

void DbusNotifier::onActionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("default")) {
    return;
  }
  // An unknown id gives an empty url, which has no scheme and is not opened; StrictMode rejects
  // malformed urls.
  const QUrl url(urls_.value(id), QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty() && opener_) {
    opener_(url);
  }
}

void DbusNotifier::onNotificationClosed(uint id, uint /*reason*/) { forget(id); }

}  // namespace skw::companion
