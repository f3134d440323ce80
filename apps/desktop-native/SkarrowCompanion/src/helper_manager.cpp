/*
 * Starts, feeds and stops the helper child process and keeps the published HelperState in step
 * with what the helper prints. ensureHelper launches one HelperProcess with the server address and
 * an environment stripped of the key, then sends the key as the first "auth" line; later commands
 * go through writeCommand as compact JSON lines on its input. Standard output collects in
 * stdoutBuf_, consume splits it into lines, and handle applies each event, publishes any state
 * change and runs the alert or notification that follows. Only process_ receives commands and has
 * its output read: stopHelper moves it to retiring_, whose members are only waited for and cleaned
 * up. restartGeneration_ lets only the latest restart start a new helper once the retired ones are
 * gone.
 */
#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"

#include "apps/desktop-native/SkarrowCompanion/src/retired_wait.h"
#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

namespace skw::companion {

namespace {
// Variables looked up in environment_: a helper path override, a key override and a folder to
// connect at launch; the browser variable is only set for the helper.
const QString kHelperVariable = QStringLiteral("SKW_COMPANION_HELPER");
const QString kApiKeyVariable = QStringLiteral("SKW_COMPANION_API_KEY");
const QString kFolderVariable = QStringLiteral("SKW_COMPANION_FOLDER");
const QString kBrowserVariable = QStringLiteral("SKW_COMPANION_BROWSER");

// Builds a command that has only a "cmd" field, e.g. command("quit") gives {"cmd":"quit"}.
QJsonObject command(const char* name) { return QJsonObject{{QStringLiteral("cmd"), QLatin1String(name)}}; }
}  // namespace

// The environment and directory captured here are read again at each call, so the setters in the
// header take effect for any helper started after them.
HelperManager::HelperManager(CompanionSettings& settings, KeyStore& keys, const Texts& texts, QObject* parent)
    : QObject(parent),
      settings_(settings),
      keys_(keys),
      texts_(texts),
      environment_(QProcessEnvironment::systemEnvironment()),
      applicationDirectory_(QCoreApplication::applicationDirPath()) {}

// The current helper is added to a copy of retiring_, and each live one is disconnected before
// deletion, so no output or finished lambda calls back into a manager that is being destroyed.
HelperManager::~HelperManager() {
  // Helpers still running are let go with their input closed, so they shut down in order.
  QList<QPointer<HelperProcess>> all = retiring_;
  all.append(process_);
  for (const auto& process : all) {
    if (process) {
      QObject::disconnect(process, nullptr, this, nullptr);
      delete process.data();
    }
  }
}

// process_ is a QPointer and reads null once its object is deleted; a process still in Starting
// counts as running.
bool HelperManager::isHelperRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

QString HelperManager::helperPath() const {
  const QString configured = environment_.value(kHelperVariable);
  // An empty value counts as unset, so SKW_COMPANION_HELPER set to nothing falls back to the app
  // directory.
  if (!configured.isEmpty()) {
    return configured;
  }
  return QDir(applicationDirectory_).filePath(QStringLiteral("skw-helper"));
}

std::optional<QString> HelperManager::apiKey() const {
  const QString configured = environment_.value(kApiKeyVariable);
  if (!configured.isEmpty()) {
    return configured;
  }
  auto stored = keys_.load();
  // An empty stored key is treated as no key, so callers need only test the optional; the
  // environment key, when set, wins over the store.
  if (stored && stored->isEmpty()) {
    return std::nullopt;
  }
  return stored;
}

QProcessEnvironment HelperManager::helperEnvironment() const {
  QProcessEnvironment environment = environment_;
  // The helper refuses to start with a key in its environment: the key goes only through "auth".
  environment.remove(kApiKeyVariable);
  // Without the setting the variable is not removed, so a value inherited from the companion's own
  // environment still reaches the helper.
  if (settings_.browserEnabled()) {
    environment.insert(kBrowserVariable, QStringLiteral("1"));
  }
  return environment;
}

bool HelperManager::ensureHelper() {
  if (isHelperRunning()) {
    return true;
  }
  // The block is cleared only by retryInstance; until then no start is tried and the status text
  // is left as it is.
  if (state_.instanceBlocked) {
    return false;
  }
  // Each failed check sets a status text and publishes, so the menu shows why no helper runs.
  const auto key = apiKey();
  if (!key) {
    state_.statusText = texts_.text(QStringLiteral("status.apiKeyRequired"));
    publish();
    return false;
  }
  const QString path = helperPath();
  const QFileInfo info(path);
  if (!info.isFile() || !info.isExecutable()) {
    state_.statusText = texts_.text(QStringLiteral("status.helperMissing"));
    publish();
    return false;
  }
  auto* process = new HelperProcess(this);
  process->setProgram(path);
  process->setArguments({QStringLiteral("--server"), serverAddress()});
  process->setProcessEnvironment(helperEnvironment());
  process->setStandardErrorFile(QProcess::nullDevice());
  // The lambdas capture the process pointer, so output and exit of a retired helper can be told
  // apart from those of the current one.
  QObject::connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { onOutput(process); });
  QObject::connect(process, &QProcess::finished, this, [this, process] { onFinished(process); });
  process->start();
  // waitForStarted blocks the main thread until the launch succeeds or fails; on failure the
  // connections are cut first, so this object's finished signal never reaches onFinished.
  if (!process->waitForStarted()) {
    state_.statusText = texts_.format(QStringLiteral("status.helperLaunchFailed"), {process->errorString()});
    QObject::disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    publish();
    return false;
  }
  // The buffer is cleared so leftover bytes of an earlier helper cannot join this one's first
  // line, and "auth" is written before any connect command can be.
  process_ = process;
  stdoutBuf_.clear();
  writeCommand(
      QJsonObject{{QStringLiteral("cmd"), QStringLiteral("auth")}, {QStringLiteral("apiKey"), *key}});
  return true;
}

// The output of a retired helper is still read, which drains its pipe, and is then dropped.
void HelperManager::onOutput(HelperProcess* process) {
  const QByteArray data = process->readAllStandardOutput();
  // Output of a stopped helper no longer describes the app's state.
  if (process == process_) {
    consume(data);
  }
}

void HelperManager::onFinished(HelperProcess* process) {
  if (process != process_) {
    retiring_.removeAll(process);
    process->deleteLater();
    return;
  }
  // Handling the last lines can show an alert in a nested event loop, during which the helper may
  // be stopped or replaced; the second check keeps state that now belongs to another helper from
  // being cleared.
  consume(process->readAllStandardOutput());
  if (process != process_) {
    return;
  }
  process_ = nullptr;
  stdoutBuf_.clear();
  process->deleteLater();
  // The exit is reported only when folders were connected; otherwise an earlier status, such as a
  // launch error, stays.
  if (!state_.connectedFolders.isEmpty()) {
    state_.statusText = texts_.text(QStringLiteral("status.helperExited"));
  }
  clearFolders();
  publish();
}

void HelperManager::consume(const QByteArray& data) {
  stdoutBuf_.append(data);
  // One line at a time: an alert shown for a line runs a nested event loop that may consume more.
  for (qsizetype end = stdoutBuf_.indexOf('\n'); end >= 0; end = stdoutBuf_.indexOf('\n')) {
    const QByteArray line = stdoutBuf_.left(end);
    stdoutBuf_.remove(0, end + 1);
    if (const auto event = HelperEvents::parseLine(line)) {
      handle(event->name, event->object);
    }
  }
}

void HelperManager::handle(const QString& name, const QJsonObject& object) {
  // The state is compared with a copy, so stateChanged is emitted only when the event changed
  // something.
  const HelperState before = state_;
  const auto followup = HelperEvents::apply(state_, name, object, texts_);
  if (!(state_ == before)) {
    publish();
  }
  switch (followup.kind) {
    case HelperEvents::Followup::Kind::Confirm:
      presentConfirm(followup.confirm);
      break;
    case HelperEvents::Followup::Kind::TaskEnd:
      notifyTaskEnd(followup.taskId);
      break;
    case HelperEvents::Followup::Kind::ApprovalPending:
      // This case relies on apply having set taskId.
      notifyApprovalPending(*followup.taskId, followup.toolName);
      break;
    case HelperEvents::Followup::Kind::None:
      break;
  }
}

void HelperManager::presentConfirm(const ConfirmRequest& request) {
  const ConfirmPrompt prompt = ConfirmPrompt::build(request, texts_);
  // Approval ids are per helper process: the answer goes only to the helper that asked.
  const QPointer<HelperProcess> asker = process_;
  if (activator_) {
    activator_();
  }
  // Without a presenter the choice is -1, as for a dismissed alert, and the answer for -1 is still
  // sent.
  const int chosen = confirmPresenter_ ? confirmPresenter_(prompt) : -1;
  // The alert may run a nested event loop; when the helper that asked has stopped or been replaced
  // meanwhile, the answer is dropped.
  if (!asker || asker != process_) {
    return;
  }
  writeCommand(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("confirm")},
                           {QStringLiteral("id"), prompt.id},
                           {QStringLiteral("result"), prompt.answerFor(chosen)}});
}

QString HelperManager::taskUrl(const QString& taskId) const {
  const QString web = state_.resolvedWebUrl.isEmpty() ? serverAddress() : state_.resolvedWebUrl;
  // With web address W and task id "a/b" the result is W + "/agent-tasks?task=a%2Fb".
  return web + QStringLiteral("/agent-tasks?task=") + QString::fromUtf8(QUrl::toPercentEncoding(taskId));
}

void HelperManager::notifyApprovalPending(const QString& taskId, const QString& toolName) {
  if (!notifier_) {
    return;
  }
  Notification notification;
  // The task id in the identifier lets notifyTaskEnd remove this notification when the task ends.
  notification.identifier = QStringLiteral("approval-") + taskId;
  // A question to the user gets its own text, which does not name the tool.
  if (toolName == QLatin1String("ask_human")) {
    notification.title = texts_.text(QStringLiteral("notify.question.title"));
    notification.body = texts_.text(QStringLiteral("notify.question.body"));
  } else {
    notification.title = texts_.text(QStringLiteral("notify.approval.title"));
    notification.body = texts_.format(QStringLiteral("notify.approval.body"), {toolName});
  }
  notification.url = taskUrl(taskId);
  notifier_->post(notification);
}

void HelperManager::notifyTaskEnd(const std::optional<QString>& taskId) {
  if (!notifier_) {
    return;
  }
  Notification notification;
  // The serial gives every task end its own identifier, so a new one does not replace an earlier
  // one; the first is "taskEnd-1".
  notification.identifier = QStringLiteral("taskEnd-") + QString::number(++taskEndSerial_);
  notification.title = texts_.text(QStringLiteral("notify.taskEnd.title"));
  notification.body = texts_.text(QStringLiteral("notify.taskEnd.body"));
  // Without a task id no approval notification is removed and the notification has no URL.
  if (taskId) {
    notifier_->remove(QStringLiteral("approval-") + *taskId);
    notification.url = taskUrl(*taskId);
  }
  notifier_->post(notification);
}

bool HelperManager::writeCommand(const QJsonObject& object) {
  if (!isHelperRunning()) {
    return false;
  }
  // One compact JSON object per line, e.g. {"cmd":"quit"} followed by a newline, which is how the
  // helper splits commands.
  QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
  line.append('\n');
  // True only when QProcess accepted every byte into its write buffer; it does not show that the
  // helper read them.
  return process_->write(line) == line.size();
}

void HelperManager::connect(const QString& folder) {
  if (!ensureHelper()) {
    return;
  }
  writeCommand(
      QJsonObject{{QStringLiteral("cmd"), QStringLiteral("connect")}, {QStringLiteral("folder"), folder}});
  // The folder is remembered only once a helper runs; the result of the write is not checked.
  settings_.rememberFolder(folder);
}

void HelperManager::disconnect(const QString& folder) {
  writeCommand(
      QJsonObject{{QStringLiteral("cmd"), QStringLiteral("disconnect")}, {QStringLiteral("folder"), folder}});
  // The folder is forgotten even when no helper runs, so it is not reconnected later.
  settings_.forgetFolder(folder);
}

void HelperManager::disconnectAll() {
  // A "disconnect" without a folder field, and the remembered list is emptied.
  writeCommand(command("disconnect"));
  settings_.setLastFolders({});
}

void HelperManager::connectEach(const QStringList& folders) {
  for (const QString& folder : folders) {
    // Each connect calls ensureHelper again, so a helper that exits partway through is started
    // anew for the remaining folders.
    connect(folder);
  }
}

void HelperManager::chooseFolderAndConnect() {
  // The app is brought forward even when no chooser is set.
  if (activator_) {
    activator_();
  }
  if (!folderChooser_) {
    return;
  }
  const QString folder = folderChooser_(texts_.text(QStringLiteral("panel.title")),
                                        texts_.text(QStringLiteral("panel.message")));
  // An empty path means the chooser was cancelled.
  if (!folder.isEmpty()) {
    connect(folder);
  }
}

void HelperManager::reconnectIfPossible() {
  const QString folder = environment_.value(kFolderVariable);
  // A folder from the environment is connected instead of the remembered ones.
  if (!folder.isEmpty()) {
    connect(folder);
    return;
  }
  const QStringList folders = settings_.lastFolders();
  // Without a key nothing is tried, so a launch without a key sets no status text.
  if (folders.isEmpty() || !apiKey()) {
    return;
  }
  if (ensureHelper()) {
    connectEach(folders);
  }
}

void HelperManager::retryInstance() {
  // The block is cleared first; otherwise ensureHelper would return false at once.
  state_.instanceBlocked = false;
  state_.statusText = texts_.text(QStringLiteral("status.idle"));
  publish();
  if (ensureHelper()) {
    connectEach(settings_.lastFolders());
  }
}

void HelperManager::clearFolders() {
  state_.connectedFolders.clear();
  state_.rootStatus.clear();
  state_.authClosedFolders.clear();
}

void HelperManager::stopHelper() {
  // "quit" is written while the helper is still process_, since writeCommand writes only to
  // process_.
  writeCommand(command("quit"));
  // Entries whose object is gone or whose process has ended are dropped, so the list holds only
  // helpers still to be waited for.
  retiring_.removeIf(
      [](const QPointer<HelperProcess>& p) { return !p || p->state() == QProcess::NotRunning; });
  if (process_) {
    const QPointer<HelperProcess> retired = process_;
    retiring_.append(retired);
    // The QPointer capture skips a helper that has since been deleted, and terminate is sent only
    // to one still running after terminateAfterMs.
    QTimer::singleShot(timings_.terminateAfterMs, this, [retired] {
      if (retired && retired->state() != QProcess::NotRunning) {
        retired->terminate();
      }
    });
  }
  // With process_ cleared, the old helper's later output is dropped by onOutput and its exit only
  // removes it from retiring_.
  process_ = nullptr;
  stdoutBuf_.clear();
  clearFolders();
  publish();
}

void HelperManager::restartHelper() {
  // The folders are taken before stopHelper, which clears connectedFolders; with none connected
  // the remembered list is used.
  const QStringList folders =
      state_.connectedFolders.isEmpty() ? settings_.lastFolders() : state_.connectedFolders;
  stopHelper();
  // A newer restart makes older callbacks do nothing; e.g. two restarts in a row count to 1 and 2,
  // and only the callback holding 2 starts a helper.
  const int generation = ++restartGeneration_;
  QList<QPointer<QProcess>> waiting;
  for (const auto& process : retiring_) {
    // The retired helpers are handed to RetiredWait as plain QProcess pointers, which still go
    // null when an object is deleted.
    waiting.append(QPointer<QProcess>(process.data()));
  }
  const RetiredWait::Limits limits{timings_.restartPollMs, timings_.restartKillAfterMs,
                                   timings_.restartKillWaitMs};
  RetiredWait::start(
      waiting, limits,
      [this, generation, folders] {
        if (generation == restartGeneration_ && ensureHelper()) {
          connectEach(folders);
        }
      },
      this);
}

void HelperManager::setBrowserEnabled(bool enabled) {
  const bool before = settings_.browserEnabled();
  settings_.setBrowserEnabled(enabled);
  // The setting reaches the helper only through the environment it starts with, so a change needs
  // a restart; an unchanged value does not restart.
  if (before != enabled) {
    restartHelper();
  }
}

void HelperManager::clearResolvedWebUrl() {
  // Publishes only when there was something to clear.
  if (!state_.resolvedWebUrl.isEmpty()) {
    state_.resolvedWebUrl.clear();
    publish();
  }
}

void HelperManager::clearAutoApprove() { writeCommand(command("clearAutoApprove")); }

void HelperManager::toggleBrowserControl() {
  // Asks for the opposite of the current state; browserUserControl changes only when the helper
  // reports it.
  writeCommand(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("browserControl")},
                           {QStringLiteral("user"), !state_.browserUserControl}});
}

void HelperManager::stopBrowser() { writeCommand(command("browserStop")); }

std::optional<QString> HelperManager::normalizeServer(const QString& text) {
  return ServerAddress::normalizeServer(text);
}

bool HelperManager::isPlainRemoteHttp(const QString& text) { return ServerAddress::isPlainRemoteHttp(text); }

// Every state announcement goes through this one signal.
void HelperManager::publish() { emit stateChanged(); }

}  // namespace skw::companion
