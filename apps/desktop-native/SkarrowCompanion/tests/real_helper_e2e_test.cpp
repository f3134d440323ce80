// The companion with the real skw-helper against the real local service (skw-devserver over TLS
// with a throw-away CA): connecting, approvals answered in the real alert, auth failures, and
// that the helper ends whenever the companion stops.
#include "apps/desktop-native/SkarrowCompanion/src/companion_app.h"
#include "apps/desktop-native/SkarrowCompanion/src/confirm_dialog.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_process.h"
#include "apps/desktop-native/SkarrowCompanion/src/tray_icons.h"
#include "apps/desktop-native/SkarrowCompanion/tests/dev_service.h"
#include "apps/desktop-native/SkarrowCompanion/tests/menu_probe.h"
#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace skw::companion {
namespace {

using testing::ApiAnswer;
using testing::DevService;
using testing::findAction;
using testing::menuPicture;
using testing::waitFor;

/// Generous for a loaded two-core machine and sanitizer builds; passing tests never wait this long.
constexpr int kWait = 30000;
// The DevService is started with this key, and the in-memory key store starts with it too; the
// last test checks that it never appears in the helper's environment.
const QString kKey = QStringLiteral("skw-e2e-key-4c1f");
// The exact error text the helper returns when a command is denied; results compare it verbatim.
const QString kDenied = QStringLiteral("사용자가 명령 실행을 거부했습니다");

/// What an approval alert showed.
struct Alert {
  QString text;
  QString informativeText;
  QStringList buttons;
};

/// Answers approval alerts the way a user would: whenever a message box is up, records what it
/// shows and clicks the button titled with the next queued answer (leaves it up when none is queued).
class AlertAnswerer : public QObject {
 public:
  // Polls every 20 ms through the event loop, so it acts only while the test lets events run.
  AlertAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(20);
  }
  void answerWith(const QString& button) { answers_.append(button); }
  QList<Alert> seen;

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // handled_ keeps a box from being answered twice while it closes, and the QPointer turns null
    // once that box is deleted. With no answer queued, the box is left alone and not recorded.
    if (box == nullptr || box == handled_ || answers_.isEmpty()) {
      return;
    }
    Alert alert{box->text(), box->informativeText(), {}};
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      alert.buttons << button->text();
      if (button->text() == answers_.first()) {
        chosen = button;
      }
    }
    seen.append(alert);
    handled_ = box;
    // The answer is spent even when no button carries its title; then nothing is clicked, and the
    // box stays up because handled_ points at it.
    answers_.removeFirst();
    if (chosen != nullptr) {
      chosen->click();
    }
  }
  QTimer timer_;
  QStringList answers_;
  QPointer<QMessageBox> handled_;
};

/// A result without its duration, which differs from run to run.
QJsonObject withoutDuration(QJsonObject result) {
  // Every other field stays, so EXPECT_EQ compares the whole result.
  result.remove(QStringLiteral("durationMs"));
  return result;
}

QString fileText(const QString& path) {
  QFile file(path);
  // "(absent)" stands for a file that cannot be opened, which is how the deny case shows the
  // command never ran.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(absent)");
}

class RealHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All three programs must be built in the test's binary directory; a missing one fails SetUp
    // before any service starts.
    for (const char* name : {"skw-helper", "skw-devserver", "skw-sandbox-exec"}) {
      const QFileInfo binary(QDir(testing::binDir()).filePath(QLatin1String(name)));
      ASSERT_TRUE(binary.isExecutable()) << binary.filePath().toStdString() << " is not built";
    }
    service_ = std::make_unique<DevService>(kKey);
    ASSERT_TRUE(service_->running()) << service_->error().toStdString();
    // mkpath on "project/." creates the project directory; home backs HOME and the empty
    // no-certificates directory backs SSL_CERT_DIR.
    ASSERT_TRUE(QDir(work_.path()).mkpath(QStringLiteral("project/.")));
    ASSERT_TRUE(QDir(work_.path()).mkpath(QStringLiteral("home/.")));
    ASSERT_TRUE(QDir(work_.path()).mkpath(QStringLiteral("no-certificates/.")));
    // The canonical path, with any symlinks in the temporary location resolved, is the exact
    // string the tests expect in menu rows, alert text and the saved last folders.
    folder_ = QFileInfo(work_.filePath(QStringLiteral("project"))).canonicalFilePath();

    // Strips every SKW_ variable inherited from the host, so only those set here reach the helper.
    for (const QString& name : env_.keys()) {
      if (name.startsWith(QLatin1String("SKW_"))) {
        env_.remove(name);
      }
    }
    env_.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));
    // The helper trusts exactly the test CA.
    env_.insert(QStringLiteral("SSL_CERT_FILE"), service_->caFile());
    env_.insert(QStringLiteral("SSL_CERT_DIR"), work_.filePath(QStringLiteral("no-certificates")));
    // The manager launches this helper binary from the build directory.
    env_.insert(QStringLiteral("SKW_COMPANION_HELPER"),
                QDir(testing::binDir()).filePath(QStringLiteral("skw-helper")));
    settings_.setServerAddress(service_->address());
    makeCompanion();
  }

  void TearDown() override {
    // The pids are read through the manager, so they are taken before the reset; app_ goes first
    // because it was built on *manager_.
    const QList<qint64> helpers = helperPids();
    app_.reset();
    manager_.reset();
    // Helpers let go by the manager end by themselves; none may outlive the test.
    for (qint64 pid : helpers) {
      EXPECT_TRUE(waitFor([pid] { return testing::processEnded(pid); }, kWait)) << "helper " << pid;
    }
  }

  void makeCompanion() {
    // Built in dependency order, the manager first and then the app that takes a reference to it;
    // TearDown and the shutdown test destroy them in reverse.
    manager_ = std::make_unique<HelperManager>(settings_, keys_, texts_);
    manager_->setEnvironment(env_);
    manager_->setNotifier(&notifier_);
    // Approvals go through the real ConfirmDialog, whose message box AlertAnswerer answers.
    manager_->setConfirmPresenter([](const ConfirmPrompt& prompt) { return ConfirmDialog::ask(prompt); });
    // The last callback in Parts sets terminated_, which the quit round checks.
    app_ = std::make_unique<CompanionApp>(CompanionApp::Parts{
        *manager_, keys_, updater_, [](const QString&) {}, {}, [this] { terminated_ = true; }});
  }

  QMenu& menu() { return *app_->trayMenu().menu(); }

  /// The ids of the helper processes the manager has started and that still run.
  QList<qint64> helperPids() const {
    QList<qint64> pids;
    if (manager_) {
      // Only processes that are still running count, so a helper that has already exited is left
      // out.
      for (HelperProcess* process : manager_->findChildren<HelperProcess*>()) {
        if (process->state() != QProcess::NotRunning) {
          pids << process->processId();
        }
      }
    }
    return pids;
  }

  /// Connects the project folder and waits until the service has it; returns its id there.
  QString connectProject() {
    // Events before this index are skipped, so a "connected" event from an earlier round of the
    // same test is not matched.
    const qsizetype from = service_->events().size();
    manager_->connect(folder_);
    const auto event = service_->waitForEvent(
        QStringLiteral("connected"),
        [](const QJsonObject& e) {
          return e.value(QStringLiteral("data")).toObject().value(QStringLiteral("folderName")) ==
                 QLatin1String("project");
        },
        from);
    // An empty id means no matching event arrived; callers assert on that.
    return event ? event->value(QStringLiteral("folder")).toString() : QString();
  }

  bool menuShows(const QString& row) {
    return waitFor([&] { return menuPicture(menu()).contains(row); }, kWait);
  }

  /// Sends an "exec" request and waits for its result.
  QJsonObject exec(const QString& folderId, const QString& command, const QString& taskId) {
    const std::shared_ptr<ApiAnswer> answer =
        service_->send(folderId, QJsonObject{{QStringLiteral("kind"), QStringLiteral("exec")},
                                             {QStringLiteral("command"), command},
                                             {QStringLiteral("taskId"), taskId}});
    // Twice kWait, because an answer can wait for an alert to be answered and then for the command
    // to run; on timeout, a marker object makes the failed comparison show why.
    if (!waitFor([&] { return answer->done; }, 2 * kWait)) {
      return QJsonObject{{QStringLiteral("test"), QStringLiteral("no answer in time")}};
    }
    // Even a denied command answers 200; the refusal is carried in result.
    EXPECT_EQ(answer->status, 200);
    return withoutDuration(answer->body.value(QStringLiteral("result")).toObject());
  }

  QString folderStatus(const QString& text) const {
    // Rows inside a folder submenu are indented two spaces, and the status row is disabled, hence
    // " (off)".
    return QStringLiteral("  Status: ") + text + QStringLiteral(" (off)");
  }

  QTemporaryDir work_;
  std::unique_ptr<DevService> service_;
  QString folder_;
  QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
  QSettings store_{work_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
  CompanionSettings settings_{store_};
  testing::MemoryKeyStore keys_{kKey};
  Texts texts_{Texts::Language::English};
  testing::RecordingNotifier notifier_;
  NoUpdateChecker updater_;
  AlertAnswerer answerer_;
  bool terminated_ = false;
  std::unique_ptr<HelperManager> manager_;
  std::unique_ptr<CompanionApp> app_;
};

TEST_F(RealHelperTest, ConnectsRunsAnApprovedCommandRefusesADeniedOneAndDisconnects) {
  const QString id = connectProject();
  ASSERT_FALSE(id.isEmpty()) << "the folder did not reach the service";
  ASSERT_TRUE(menuShows(folderStatus(QStringLiteral("Connected: project"))));
  // The first seven rows: the folder submenu with its path, status and two buttons, then the
  // divider and Add Folder….
  EXPECT_EQ(menuPicture(menu()).mid(0, 7),
            (QStringList{
                QStringLiteral("project >"), QStringLiteral("  ") + folder_ + QStringLiteral(" (off)"),
                folderStatus(QStringLiteral("Connected: project")), QStringLiteral("  Open in File Manager"),
                QStringLiteral("  Disconnect"), QStringLiteral("-"), QStringLiteral("Add Folder…")}));
  // gearFolder is the connected icon; after the disconnect below, the icon becomes questionFolder.
  EXPECT_TRUE(testing::sameImage(app_->trayIcon().icon(), TrayIcons::gearFolder()));
  EXPECT_EQ(settings_.lastFolders(), QStringList{folder_});

  const QString hint =
      QStringLiteral("\n\n\"Allow all for this task\" runs the task's later commands without asking.");
  struct Case {
    const char* name;
    QString button;
    QString command;
    QString file;
    QJsonObject result;
    QString fileAfter;
  };
  // Run writes approved.txt and echoes "done"; Deny leaves its file absent and yields exit code
  // 126 with kDenied.
  const Case cases[] = {
      {"run", QStringLiteral("Run"), QStringLiteral("printf ran > approved.txt && echo done"),
       QStringLiteral("approved.txt"),
       QJsonObject{{QStringLiteral("ok"), true},
                   {QStringLiteral("exitCode"), 0},
                   {QStringLiteral("stdout"), QStringLiteral("done\n")},
                   {QStringLiteral("stderr"), QString()}},
       QStringLiteral("ran")},
      {"deny", QStringLiteral("Deny"), QStringLiteral("printf ran > denied.txt"),
       QStringLiteral("denied.txt"),
       QJsonObject{{QStringLiteral("ok"), false},
                   {QStringLiteral("exitCode"), 126},
                   {QStringLiteral("error"), kDenied}},
       QStringLiteral("(absent)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype before = answerer_.seen.size();
    answerer_.answerWith(c.button);
    EXPECT_EQ(exec(id, c.command, QStringLiteral("task-1")), c.result);
    // Exactly one new alert is expected for each case, counted from before.
    ASSERT_EQ(answerer_.seen.size(), before + 1);
    const Alert& alert = answerer_.seen.last();
    EXPECT_EQ(alert.text, QStringLiteral("Run this command?"));
    // The alert shows the command, the canonical folder and the sandbox state, then the allow-all
    // hint.
    EXPECT_EQ(alert.informativeText,
              c.command + QStringLiteral("\n\nFolder: ") + folder_ +
                  QStringLiteral("\nSandbox: on (writes outside the folder and network are limited)") + hint);
    EXPECT_EQ(fileText(QDir(folder_).filePath(c.file)), c.fileAfter);
  }

  // With one folder connected, the first action titled Disconnect is the one in the project
  // submenu.
  findAction(menu(), QStringLiteral("Disconnect"))->trigger();
  EXPECT_TRUE(service_->waitForEvent(QStringLiteral("disconnected"), [&](const QJsonObject& e) {
    return e.value(QStringLiteral("folder")).toString() == id;
  }));
  ASSERT_TRUE(waitFor(
      [&] { return menuPicture(menu()).value(0) == QLatin1String("Status: Not connected (off)"); }, kWait))
      << menuPicture(menu()).join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(testing::sameImage(app_->trayIcon().icon(), TrayIcons::questionFolder()));
  EXPECT_EQ(settings_.lastFolders(), QStringList{});
  // Disconnecting the last folder leaves the helper process running.
  EXPECT_TRUE(manager_->isHelperRunning());
}

TEST_F(RealHelperTest, AllowingAllRunsTheTasksLaterCommandsUntilClearedAndTheTaskEndIsNotified) {
  const QString id = connectProject();
  ASSERT_FALSE(id.isEmpty());
  const QJsonObject ok{{QStringLiteral("ok"), true},
                       {QStringLiteral("exitCode"), 0},
                       {QStringLiteral("stdout"), QStringLiteral("one\n")},
                       {QStringLiteral("stderr"), QString()}};

  answerer_.answerWith(QStringLiteral("Allow all for this task"));
  EXPECT_EQ(exec(id, QStringLiteral("echo one"), QStringLiteral("task-2")), ok);
  ASSERT_EQ(answerer_.seen.size(), 1);
  // The platform's button layout decides their order on screen.
  QStringList buttons = answerer_.seen[0].buttons;
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("Allow all for this task"), QStringLiteral("Deny"),
                                  QStringLiteral("Run")}));
  // The task now counts as auto-approved, and the menu shows that in the Clear Auto-Approval
  // title.
  ASSERT_TRUE(menuShows(QStringLiteral("Clear Auto-Approval (1 tasks)")));

  // Approved for the whole task: no alert, even with none answered in advance.
  QJsonObject two = ok;
  two.insert(QStringLiteral("stdout"), QStringLiteral("two\n"));
  // No answer is queued, so an alert here would stay up unrecorded and exec would time out.
  EXPECT_EQ(exec(id, QStringLiteral("echo two"), QStringLiteral("task-2")), two);
  EXPECT_EQ(answerer_.seen.size(), 1);

  findAction(menu(), QStringLiteral("Clear Auto-Approval (1 tasks)"))->trigger();
  // The test waits for the count to reach 0 before sending the next command.
  ASSERT_TRUE(waitFor([&] { return manager_->state().autoApproveCount == 0; }, kWait));
  EXPECT_EQ(findAction(menu(), QStringLiteral("Clear Auto-Approval (1 tasks)")), nullptr);
  answerer_.answerWith(QStringLiteral("Deny"));
  // With approval cleared, the same task is asked again and the queued Deny refuses it.
  EXPECT_EQ(exec(id, QStringLiteral("echo three"), QStringLiteral("task-2")),
            (QJsonObject{{QStringLiteral("ok"), false},
                         {QStringLiteral("exitCode"), 126},
                         {QStringLiteral("error"), kDenied}}));
  EXPECT_EQ(answerer_.seen.size(), 2);

  // task_end for task-2 makes the companion remove the task's approval notification and post a
  // task-finished one, in that order.
  const auto end = service_->send(id, QJsonObject{{QStringLiteral("kind"), QStringLiteral("task_end")},
                                                  {QStringLiteral("taskId"), QStringLiteral("task-2")}});
  ASSERT_TRUE(waitFor([&] { return !notifier_.posted.isEmpty(); }, kWait));
  EXPECT_EQ(notifier_.calls,
            (QStringList{QStringLiteral("remove approval-task-2"), QStringLiteral("post taskEnd-1")}));
  EXPECT_EQ(notifier_.posted[0].title, QStringLiteral("Task finished"));
  // The web address is the one the helper discovered from the service.
  EXPECT_EQ(notifier_.posted[0].url, service_->address() + QStringLiteral("/agent-tasks?task=task-2"));
  // The task_end request itself is answered as well.
  EXPECT_TRUE(waitFor([&] { return end->done; }, kWait));
}

TEST_F(RealHelperTest, AWrongKeyShowsTheAuthStatusAndTheRightKeyReconnectsAfterARestart) {
  // The store's key is replaced before connecting, so the helper authenticates with a key the
  // service refuses.
  keys_.save(QStringLiteral("not-the-key"));
  manager_->connect(folder_);
  const auto refused = service_->waitForEvent(QStringLiteral("refused"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value(QStringLiteral("data")).toObject().value(QStringLiteral("reason")),
            QStringLiteral("api_key_invalid"));
  ASSERT_TRUE(menuShows(folderStatus(
      QStringLiteral("The API key is missing or invalid — create a new key and enter it in Settings"))))
      << menuPicture(menu()).join(QLatin1Char('\n')).toStdString();
  // The refused folder is recorded as closed by auth, and the restart below clears that record.
  EXPECT_EQ(manager_->state().authClosedFolders, QSet<QString>{folder_});

  // What saving a new key in the settings does: store it, restart the helper.
  const QList<qint64> old = helperPids();
  keys_.save(kKey);
  const qsizetype from = service_->events().size();
  // The new helper uses the new key and the folder reconnects by itself; restartGeneration counts
  // one restart, and the old process has ended and is gone from the manager's children.
  manager_->restartHelper();
  ASSERT_TRUE(service_->waitForEvent(QStringLiteral("connected"), {}, from));
  ASSERT_TRUE(menuShows(folderStatus(QStringLiteral("Connected: project"))));
  EXPECT_EQ(manager_->state().authClosedFolders, QSet<QString>{});
  EXPECT_EQ(manager_->restartGeneration(), 1);
  ASSERT_EQ(old.size(), 1);
  EXPECT_TRUE(testing::processEnded(old[0]));
  EXPECT_FALSE(helperPids().contains(old[0]));
}

TEST_F(RealHelperTest, TheHelperEndsWhenTheCompanionStops) {
  // Two rounds: quitting from the menu, then destroying the companion without quitting. The
  // companion is rebuilt only if an earlier round destroyed it.
  for (const bool viaMenu : {true, false}) {
    SCOPED_TRACE(viaMenu ? "quit in the menu" : "the companion goes away without a word");
    if (!manager_) {
      makeCompanion();
    }
    const QString id = connectProject();
    ASSERT_FALSE(id.isEmpty());
    const QList<qint64> pids = helperPids();
    ASSERT_EQ(pids.size(), 1);
    const qsizetype from = service_->events().size();

    if (viaMenu) {
      HelperProcess* process = manager_->findChildren<HelperProcess*>().value(0);
      ASSERT_NE(process, nullptr);
      std::optional<int> exitCode;
      // Connected before Quit so that the helper's exit is caught; a crash records -1.
      QObject::connect(process, &QProcess::finished, process,
                       [&exitCode](int code, QProcess::ExitStatus status) {
                         exitCode = status == QProcess::NormalExit ? code : -1;
                       });
      findAction(menu(), QStringLiteral("Quit"))->trigger();
      // Quit runs the terminate callback and stops the helper before trigger returns, and the
      // helper then exits with code 0.
      EXPECT_TRUE(terminated_);
      EXPECT_FALSE(manager_->isHelperRunning());
      ASSERT_TRUE(waitFor([&] { return exitCode.has_value(); }, kWait));
      EXPECT_EQ(*exitCode, 0);
    } else {
      // The app goes before the manager it references.
      app_.reset();
      manager_.reset();
    }
    // Either way, the helper process ends and the service logs its disconnect after from.
    EXPECT_TRUE(waitFor([&] { return testing::processEnded(pids[0]); }, kWait));
    // The helper closed its connection on its way out.
    EXPECT_TRUE(service_->waitForEvent(
        QStringLiteral("disconnected"),
        [&](const QJsonObject& e) { return e.value(QStringLiteral("folder")).toString() == id; }, from));
  }
}

TEST_F(RealHelperTest, TheAppProgramHandsTheKeyOnlyThroughTheChannelAndStopsItsHelperOnSigterm) {
  const QString program = QDir(testing::binDir()).filePath(QStringLiteral("SkarrowCompanion"));
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString() << " is not built";
  // The in-process companion is dropped; this test drives the built program instead.
  app_.reset();
  manager_.reset();
  // The app's own user defaults, in the ini file Qt keeps below XDG_CONFIG_HOME.
  const QString config = work_.filePath(QStringLiteral("home/.config"));
  {
    QSettings defaults(config + QStringLiteral("/skarrow.com/SkarrowCompanion.conf"), QSettings::IniFormat);
    defaults.setValue(QStringLiteral("server"), service_->address());
  }
  QProcessEnvironment env = env_;
  // The program gets the key only through SKW_COMPANION_API_KEY, and the unreachable session bus
  // keeps it from reaching a Secret Service.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.insert(QStringLiteral("SKW_COMPANION_API_KEY"), kKey);
  env.insert(QStringLiteral("SKW_COMPANION_FOLDER"), folder_);
  // The offscreen platform lets the program run without a display, and forwarded channels put its
  // output in the test log.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/nonexistent/skw-test-bus"));
  QProcess companion;
  companion.setProcessEnvironment(env);
  companion.setProcessChannelMode(QProcess::ForwardedChannels);
  companion.start(program, {});
  ASSERT_TRUE(companion.waitForStarted(kWait));

  ASSERT_TRUE(service_->waitForEvent(QStringLiteral("connected")));
  QList<qint64> helpers;
  ASSERT_TRUE(waitFor(
      [&] {
        // The helper is found as a child of the companion process named skw-helper.
        helpers = testing::childProcesses(companion.processId(), QStringLiteral("skw-helper"));
        return !helpers.isEmpty();
      },
      kWait));
  ASSERT_EQ(helpers.size(), 1);
  QFile environment(QStringLiteral("/proc/%1/environ").arg(helpers[0]));
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(helpers[0]));
  ASSERT_TRUE(environment.open(QIODevice::ReadOnly) && cmdline.open(QIODevice::ReadOnly));
  // The key must not appear in the helper's environment, and the helper's first two arguments must
  // be --server and the service address.
  EXPECT_FALSE(environment.readAll().contains(kKey.toUtf8()));
  EXPECT_EQ(cmdline.readAll().split('\0').mid(1, 2),
            (QList<QByteArray>{"--server", service_->address().toUtf8()}));

  ::kill(static_cast<pid_t>(companion.processId()), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return companion.state() == QProcess::NotRunning; }, kWait));
  // SIGTERM must lead to a normal exit with code 0, after which the helper must end and disconnect
  // from the service.
  EXPECT_EQ(companion.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(companion.exitCode(), 0);
  EXPECT_TRUE(waitFor([&] { return testing::processEnded(helpers[0]); }, kWait));
  EXPECT_TRUE(service_->waitForEvent(QStringLiteral("disconnected")));
}

}  // namespace
}  // namespace skw::companion
