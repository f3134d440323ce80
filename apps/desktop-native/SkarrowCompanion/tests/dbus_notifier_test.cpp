/*
 * Tests DbusNotifier against a fake org.freedesktop.Notifications service registered on a private
 * session bus through a second, named connection. The helper manager turns helper events into
 * notifications. The fake records each Notify and CloseNotification call, hands out ids from 41
 * upward, and can emit ActionInvoked and NotificationClosed signals. The tests check that
 * approvals for one task replace each other and are closed when the task ends. They also check
 * that clicking a notification opens its task page only while it is still open.
 */
#include "apps/desktop-native/SkarrowCompanion/src/dbus_notifier.h"
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"
#include "apps/desktop-native/SkarrowCompanion/tests/session_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace skw::companion {
namespace {

using testing::waitFor;

/// The desktop notification service, played by the test on its own connection to the private bus.
class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // One recorded Notify call; the icon and timeout arguments are not kept.
  struct Notify {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

  explicit FakeNotificationService(QDBusConnection bus) : bus_(std::move(bus)) {}

  // Both the object path and the well-known service name must be registered before calls to the
  // service reach these slots.
  bool publish() {
    return bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }

  // The signal is sent from the service's connection with the notifications path and interface, so
  // it looks like it came from the service.
  void emitSignal(const char* name, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QLatin1String(name));
    message.setArguments(arguments);
    bus_.send(message);
  }

  QList<Notify> notified;
  QList<uint> closed;

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& /*icon*/, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    notified.append({appName, replacesId, summary, body, actions, hints});
    // A nonzero replacesId keeps that id; otherwise ids count up from 41, so tests can name them
    // ahead of time.
    return replacesId != 0 ? replacesId : nextId_++;
  }
  void CloseNotification(uint id) { closed.append(id); }
  QStringList GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
  }

 private:
  QDBusConnection bus_;
  uint nextId_ = 41;
};

class SessionBusNotifierTest : public testing::HelperManagerFixture {
 protected:
  void SetUp() override {
    SKW_REQUIRE_PRIVATE_SESSION_BUS();
    // A separate named connection keeps the service's name and object apart from the notifier's
    // own session bus connection.
    serviceBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")));
    service_ = std::make_unique<FakeNotificationService>(*serviceBus_);
    ASSERT_TRUE(service_->publish());
    notifier_ = std::make_unique<DbusNotifier>(QDBusConnection::sessionBus(),
                                               QStringLiteral("Skarrow Companion"), QStringLiteral("Open"),
                                               [this](const QUrl& url) { clicked_.append(url.toString()); });
    manager_.setNotifier(notifier_.get());
  }
  void TearDown() override {
    // The notifier is destroyed first, then the service is unregistered before its named
    // connection is dropped.
    notifier_.reset();
    // serviceBus_ is null when SetUp stopped before creating it, leaving nothing to unregister.
    if (serviceBus_) {
      serviceBus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
      serviceBus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
      service_.reset();
      serviceBus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
  }

  std::unique_ptr<QDBusConnection> serviceBus_;
  std::unique_ptr<FakeNotificationService> service_;
  std::unique_ptr<DbusNotifier> notifier_;
  QStringList clicked_;
};

TEST_F(SessionBusNotifierTest, ApprovalsReplaceEachOtherAndTaskEndClosesThem) {
  manager_.consume(QByteArray(R"({"ev":"approvalPending","taskId":"t-1","toolName":"exec","folder":"/w"})"
                              "\n"));
  // The first approval for the task replaces nothing; the notifier tracks it under the key
  // "approval-t-1".
  ASSERT_TRUE(waitFor([&] { return service_->notified.size() == 1; }));
  const auto& first = service_->notified.first();
  EXPECT_EQ(first.appName, QStringLiteral("Skarrow Companion"));
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.summary.toStdString(), "승인을 기다립니다");
  EXPECT_EQ(first.body.toStdString(), "exec 도구가 승인을 기다립니다. 눌러서 확인하세요.");
  EXPECT_EQ(first.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
  EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(),
            QStringLiteral("message-new-instant"));

  // The service's answer (id 41) arrives before the next approval of the same task.
  ASSERT_TRUE(waitFor([&] { return notifier_->shownId(QStringLiteral("approval-t-1")) == 41u; }));
  // A second approval for t-1 replaces id 41, and its summary changes because the tool is
  // ask_human.
  manager_.consume(
      QByteArray(R"({"ev":"approvalPending","taskId":"t-1","toolName":"ask_human","folder":"/w"})"
                 "\n"));
  ASSERT_TRUE(waitFor([&] { return service_->notified.size() == 2; }));
  EXPECT_EQ(service_->notified.at(1).replacesId, 41u);
  EXPECT_EQ(service_->notified.at(1).summary.toStdString(), "에이전트가 질문했습니다");

  manager_.consume(QByteArray(R"({"ev":"taskEnd","taskId":"t-1","folder":"/w"})"
                              "\n"));
  // Ending the task closes the approval notification and posts a separate task-end notification
  // that replaces nothing.
  ASSERT_TRUE(waitFor([&] { return service_->notified.size() == 3 && service_->closed.size() == 1; }));
  EXPECT_EQ(service_->closed, QList<uint>{41u});
  EXPECT_EQ(service_->notified.at(2).replacesId, 0u);
  EXPECT_EQ(service_->notified.at(2).summary.toStdString(), "작업이 끝났습니다");
}

TEST_F(SessionBusNotifierTest, ClickingANotificationOpensItsTaskPage) {
  // The endpoints event supplies the web address used for task links; the second taskEnd has no
  // task id.
  manager_.consume(QByteArray(
      R"({"ev":"endpoints","bridgeUrl":"wss://b","webUrl":"https://web.example","discovered":true})"
      "\n"
      R"({"ev":"taskEnd","taskId":"t-9","folder":"/w"})"
      "\n"
      R"({"ev":"taskEnd","taskId":null,"folder":"/w"})"
      "\n"));
  ASSERT_TRUE(waitFor([&] { return service_->notified.size() == 2; }));
  // A notification without a task id gets no actions.
  EXPECT_EQ(service_->notified.at(1).actions, QStringList{});
  ASSERT_TRUE(waitFor([&] { return notifier_->shownId(QStringLiteral("taskEnd-2")).has_value(); }));
  // taskEnd-1 got 41, the fake's first id; taskEnd-2 got 42.
  ASSERT_EQ(notifier_->shownId(QStringLiteral("taskEnd-1")), 41u);
  // Of these four clicks, only the last one (id 41 with the default action) leads anywhere. The
  // others are ignored: a different action, id 42 whose notification has no task, and the unknown
  // id 77.
  service_->emitSignal("ActionInvoked", {41u, QStringLiteral("other-action")});
  service_->emitSignal("ActionInvoked", {42u, QStringLiteral("default")});
  service_->emitSignal("ActionInvoked", {77u, QStringLiteral("default")});
  service_->emitSignal("ActionInvoked", {41u, QStringLiteral("default")});
  ASSERT_TRUE(waitFor([&] { return clicked_.size() == 1; }));
  EXPECT_EQ(clicked_.first().toStdString(), "https://web.example/agent-tasks?task=t-9");
  // A closed notification no longer opens anything; signals arrive in order, so the click on the
  // next notification shows that the one before was seen and ignored.
  service_->emitSignal("NotificationClosed", {41u, 2u});
  service_->emitSignal("ActionInvoked", {41u, QStringLiteral("default")});
  // The third task end gets id 43. Its click is the next one recorded, which shows the earlier
  // click on the closed id 41 opened nothing.
  manager_.consume(QByteArray(R"({"ev":"taskEnd","taskId":"t-10","folder":"/w"})"
                              "\n"));
  ASSERT_TRUE(waitFor([&] { return notifier_->shownId(QStringLiteral("taskEnd-3")) == 43u; }));
  service_->emitSignal("ActionInvoked", {43u, QStringLiteral("default")});
  ASSERT_TRUE(waitFor([&] { return clicked_.size() == 2; }));
  EXPECT_EQ(clicked_.last().toStdString(), "https://web.example/agent-tasks?task=t-10");
}

}  // namespace
}  // namespace skw::companion

#include "dbus_notifier_test.moc"
