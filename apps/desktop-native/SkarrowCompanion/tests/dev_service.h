#pragma once

#include "tests/support/test_tls.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace skw::companion::testing {

/// The directory of the built programs: $SKW_BIN_DIR (set by ctest), else this test program's.
[[nodiscard]] QString binDir();

/// Whether process `pid` has ended: it is gone, or only a zombie is left of it.
[[nodiscard]] bool processEnded(qint64 pid);

/// The ids of the running processes whose parent is `parent` and whose command name is `name`.
[[nodiscard]] QList<qint64> childProcesses(qint64 parent, const QString& name);

/// A console request's answer: the HTTP status and the JSON body, once it has arrived.
struct ApiAnswer {
  bool done = false;
  int status = 0;
  QJsonObject body;
};

/// skw-devserver running as a child process for a test: over TLS with a certificate from a
/// throw-away CA, on a loopback port the system chooses, accepting one API key. Its event lines
/// (one JSON object each) are collected as they arrive while the event loop runs.
class DevService : public QObject {
  Q_OBJECT
 public:
  /// Starts the server; `error()` tells why when it did not come up within `timeoutMs`.
  explicit DevService(const QString& apiKey, int timeoutMs = 30000);
  ~DevService() override;

  [[nodiscard]] bool running() const { return port_ != 0; }
  [[nodiscard]] const QString& error() const { return error_; }
  [[nodiscard]] quint16 port() const { return port_; }
  /// The address the helper is pointed at: "https://127.0.0.1:PORT".
  [[nodiscard]] QString address() const;
  /// The CA certificate (PEM) that TLS clients must trust.
  [[nodiscard]] QString caFile() const;

  /// Events recorded so far, oldest first.
  [[nodiscard]] const QList<QJsonObject>& events() const { return events_; }
  /// Waits (running the event loop) for the first event of `kind` that `accept` takes, looking at
  /// the events from index `from` on.
  std::optional<QJsonObject> waitForEvent(const QString& kind,
                                          const std::function<bool(const QJsonObject&)>& accept = {},
                                          qsizetype from = 0, int timeoutMs = 30000);

  /// Sends a request object to a connected folder; the answer fills in while the event loop runs.
  std::shared_ptr<ApiAnswer> send(const QString& folderId, const QJsonObject& request);
  /// GET of an API path, waited for.
  std::optional<QJsonObject> get(const QString& path, int timeoutMs = 30000);

 private:
  void readEvents();
  std::shared_ptr<ApiAnswer> request(const QString& method, const QString& path, const QByteArray& body);

  skw::testing::TestCa ca_;
  skw::testing::ServerCert cert_;
  QProcess process_;
  QByteArray buffer_;
  quint16 port_ = 0;
  QString error_;
  QList<QJsonObject> events_;
  QNetworkAccessManager network_;
};

}  // namespace skw::companion::testing
