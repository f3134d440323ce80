#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/notifier.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace skw::companion {

/// Notifications through the desktop notification service (org.freedesktop.Notifications on the
/// session bus). A notification posted again with the same identifier replaces the shown one;
/// clicking a notification (its "default" action) opens its url. Calls never block: replies are
/// taken from the event loop.
class DbusNotifier : public QObject, public Notifier {
  Q_OBJECT
 public:
  using UrlOpener = std::function<void(const QUrl&)>;

  /// `appName` is shown by the service, `openLabel` names the click action.
  DbusNotifier(QDBusConnection bus, QString appName, QString openLabel, UrlOpener opener,
               QObject* parent = nullptr);

  void post(const Notification& notification) override;
  void remove(const QString& identifier) override;

  /// The service's id of the shown notification with `identifier`, once the service has answered.
  [[nodiscard]] std::optional<uint> shownId(const QString& identifier) const;

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  void answered(const QString& identifier, const QString& url, const QDBusPendingCall& call);
  void remember(const QString& identifier, uint id, const QString& url);
  void forget(uint id);
  void close(uint id);

  QDBusConnection bus_;
  QString appName_;
  QString openLabel_;
  UrlOpener opener_;
  /// Identifier → id the service gave the shown notification.
  QHash<QString, uint> ids_;
  /// Id → identifier and url of shown notifications.
  QHash<uint, QString> identifiers_;
  QHash<uint, QString> urls_;
  /// Identifiers removed while their Notify call was still unanswered, with the id already closed
  /// for them (0 for none): an answer naming that id needs no second close.
  QHash<QString, uint> closeWhenShown_;
  /// Identifiers with the number of their unanswered Notify calls.
  QHash<QString, int> pending_;
};

}  // namespace skw::companion
