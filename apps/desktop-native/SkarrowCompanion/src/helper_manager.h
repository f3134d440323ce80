#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/companion_settings.h"
#include "apps/desktop-native/SkarrowCompanion/src/confirm_prompt.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_events.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_process.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_state.h"
#include "apps/desktop-native/SkarrowCompanion/src/key_store.h"
#include "apps/desktop-native/SkarrowCompanion/src/notifier.h"
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace skw::companion {

/// The one owner of the skw-helper child process: starts it, hands it the API key and the folders,
/// turns its events into the published state, shows approvals and notifications, and stops or
/// restarts it. Lives on the main thread; every state change happens there and is announced by
/// `stateChanged`.
class HelperManager : public QObject {
  Q_OBJECT
 public:
  /// Durations of the stop and restart steps.
  struct Timings {
    /// After "quit", a helper still running is terminated.
    int terminateAfterMs = 1000;
    /// A restart looks this often whether the stopped helpers have ended.
    int restartPollMs = 100;
    /// A restart kills stopped helpers still running after this long…
    int restartKillAfterMs = 12000;
    /// …and then waits at most this long for them.
    int restartKillWaitMs = 1000;
  };

  /// Shows the approval alert and returns the index of the button chosen (-1 when dismissed).
  using ConfirmPresenter = std::function<int(const ConfirmPrompt&)>;
  /// Shows a directory chooser with a title and a message; returns the chosen path or nothing.
  using FolderChooser = std::function<QString(const QString& title, const QString& message)>;
  /// Opens a URL with the desktop (browser or file manager).
  using UrlOpener = std::function<void(const QUrl&)>;

  HelperManager(CompanionSettings& settings, KeyStore& keys, const Texts& texts, QObject* parent = nullptr);
  ~HelperManager() override;

  /// @name Platform seams; the defaults use the system environment and no UI.
  ///@{
  void setEnvironment(const QProcessEnvironment& environment) { environment_ = environment; }
  /// The directory in which "skw-helper" is looked for when SKW_COMPANION_HELPER is not set.
  void setApplicationDirectory(const QString& directory) { applicationDirectory_ = directory; }
  void setTimings(const Timings& timings) { timings_ = timings; }
  void setNotifier(Notifier* notifier) { notifier_ = notifier; }
  void setConfirmPresenter(ConfirmPresenter presenter) { confirmPresenter_ = std::move(presenter); }
  void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
  void setUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }
  /// Brings the app to the front before an alert or a chooser.
  void setActivator(std::function<void()> activator) { activator_ = std::move(activator); }
  ///@}

  [[nodiscard]] const HelperState& state() const { return state_; }
  [[nodiscard]] const Texts& texts() const { return texts_; }
  [[nodiscard]] CompanionSettings& settings() { return settings_; }
  [[nodiscard]] KeyStore& keyStore() { return keys_; }
  [[nodiscard]] QString serverAddress() const { return settings_.serverAddress(); }
  void setServerAddress(const QString& address) { settings_.setServerAddress(address); }
  [[nodiscard]] int restartGeneration() const { return restartGeneration_; }
  [[nodiscard]] bool isHelperRunning() const;
  /// SKW_COMPANION_HELPER when set, else "skw-helper" next to the app's executable.
  [[nodiscard]] QString helperPath() const;
  /// SKW_COMPANION_API_KEY when set, else the key store's key.
  [[nodiscard]] std::optional<QString> apiKey() const;

  /// Whether the helper is running, starting it when needed.
  bool ensureHelper();
  /// Takes helper output; every complete line is parsed and handled.
  void consume(const QByteArray& data);
  /// Applies one event and runs what follows from it (alert, notification).
  void handle(const QString& name, const QJsonObject& object);
  /// Shows the approval alert and answers the helper that asked.
  void presentConfirm(const ConfirmRequest& request);
  void notifyApprovalPending(const QString& taskId, const QString& toolName);
  void notifyTaskEnd(const std::optional<QString>& taskId);
  /// The task page: the web address (the resolved one, else the server address), "/agent-tasks?task="
  /// and the task id (percent-encoded).
  [[nodiscard]] QString taskUrl(const QString& taskId) const;

  void connect(const QString& folder);
  void disconnect(const QString& folder);
  void disconnectAll();
  void chooseFolderAndConnect();
  void reconnectIfPossible();
  void retryInstance();
  void stopHelper();
  void restartHelper();
  void setBrowserEnabled(bool enabled);
  void clearResolvedWebUrl();

  /// Menu commands written straight to the helper.
  void clearAutoApprove();
  void toggleBrowserControl();
  void stopBrowser();

  /// Runs "skw-helper --server SERVER --resolve" and calls `done` on the main thread with the
  /// service's web address (empty when it cannot be learnt).
  void webUrl(const QString& server, std::function<void(const QString&)> done);
  void openWeb();
  void openApiAccess(const QString& server);

  /// Writes one command line to the current helper; dropped when there is none.
  bool writeCommand(const QJsonObject& command);

  [[nodiscard]] static std::optional<QString> normalizeServer(const QString& text);
  [[nodiscard]] static bool isPlainRemoteHttp(const QString& text);

 signals:
  void stateChanged();

 private:
  [[nodiscard]] QProcessEnvironment helperEnvironment() const;
  void onOutput(HelperProcess* process);
  void onFinished(HelperProcess* process);
  void connectEach(const QStringList& folders);
  void clearFolders();
  void open(const QUrl& url) const;
  void publish();

  CompanionSettings& settings_;
  KeyStore& keys_;
  const Texts& texts_;
  QProcessEnvironment environment_;
  QString applicationDirectory_;
  Timings timings_;
  Notifier* notifier_ = nullptr;
  ConfirmPresenter confirmPresenter_;
  FolderChooser folderChooser_;
  UrlOpener urlOpener_;
  std::function<void()> activator_;

  HelperState state_;
  QPointer<HelperProcess> process_;
  QByteArray stdoutBuf_;
  QList<QPointer<HelperProcess>> retiring_;
  int restartGeneration_ = 0;
  int taskEndSerial_ = 0;
};

}  // namespace skw::companion
