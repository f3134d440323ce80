/*
 * Runs the skw-devserver binary for tests with a freshly issued localhost TLS certificate, and
 * talks to it. Its standard output is split into lines. The first "listening" line gives the port,
 * and each later line that parses as a JSON object is added to an event list, which waitForEvent
 * scans from a given index. request sends HTTP calls and returns a shared answer that is filled in
 * when the reply finishes; send and get build on it. The free helpers read /proc to find a
 * parent's live child processes by name.
 */
#include "apps/desktop-native/SkarrowCompanion/tests/dev_service.h"

#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace skw::companion::testing {

QString binDir() {
  // SKW_BIN_DIR, when set, says where the binaries live; otherwise the test executable's own
  // directory is used.
  const QString configured = qEnvironmentVariable("SKW_BIN_DIR");
  return configured.isEmpty() ? QCoreApplication::applicationDirPath() : configured;
}

bool processEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  // A process whose stat file can't be opened is treated as gone.
  if (!stat.open(QIODevice::ReadOnly)) {
    return true;
  }
  // "PID (COMM) STATE …": the command name may hold spaces and parentheses, the state follows the
  // last ")".
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  // The state letter sits two bytes after the last ")"; for "12 (a b) S …" the ")" is at index 7
  // and the state at 9. A line too short to hold it, a zombie (Z) and a dead process (X) all count
  // as ended.
  return close < 0 || line.size() < close + 3 || line.at(close + 2) == 'Z' || line.at(close + 2) == 'X';
}

QList<qint64> childProcesses(qint64 parent, const QString& name) {
  QList<qint64> children;
  // Each numeric /proc entry is a process; entries whose status file vanishes during the scan are
  // skipped.
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) {
      continue;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
      continue;
    }
    QString comm;
    qint64 ppid = -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Name:")) {
        comm = QString::fromUtf8(line.mid(5).trimmed());
      } else if (line.startsWith("PPid:")) {
        ppid = line.mid(5).trimmed().toLongLong();
      }
    }
    // Only live processes with both the given parent and the given name are kept.
    if (ppid == parent && comm == name && !processEnded(pid)) {
      children.append(pid);
    }
  }
  return children;
}

DevService::DevService(const QString& apiKey, int timeoutMs)
    : cert_(ca_.issue({"localhost"}, {"127.0.0.1"})) {
  network_.setProxy(QNetworkProxy::NoProxy);
  // Connected before start, so no early output is missed.
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, this, &DevService::readEvents);
  // The server's stderr goes to the test's stderr; only stdout is parsed.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QDir(binDir()).filePath(QStringLiteral("skw-devserver")),
                 {QStringLiteral("--tls-cert"), QString::fromStdString(cert_.cert_file.string()),
                  QStringLiteral("--tls-key"), QString::fromStdString(cert_.key_file.string()),
                  QStringLiteral("--key"), apiKey});
  // Failures are stored in error_ rather than thrown, and the object is still constructed.
  if (!process_.waitForStarted(timeoutMs)) {
    error_ = QStringLiteral("skw-devserver did not start: ") + process_.errorString();
    return;
  }
  // The first line names the port: "skw-devserver listening on 127.0.0.1:N port=N (…)".
  if (!waitFor([this] { return port_ != 0 || process_.state() == QProcess::NotRunning; }, timeoutMs) ||
      port_ == 0) {
    // Reached on a timeout, or when the process exits without printing a port line.
    error_ = QStringLiteral("skw-devserver did not print its port");
  }
}

DevService::~DevService() {
  // Output arriving during shutdown must not reach readEvents while the object is being destroyed.
  QObject::disconnect(&process_, nullptr, this, nullptr);
  if (process_.state() != QProcess::NotRunning) {
    // Asks the process to terminate and waits up to 10 s, then kills it and waits up to 5 s more.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
}

QString DevService::address() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

QString DevService::caFile() const { return QString::fromStdString(ca_.ca_file().string()); }

void DevService::readEvents() {
  buffer_.append(process_.readAllStandardOutput());
  // Output may arrive split in the middle of a line; only complete lines leave buffer_, and the
  // rest waits for the next read.
  for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    // Only the first listening line sets the port, taken from its "port=N" word; "port=40123"
    // gives 40123.
    if (port_ == 0 && line.startsWith("skw-devserver listening on ")) {
      for (const QByteArray& word : line.split(' ')) {
        if (word.startsWith("port=")) {
          port_ = static_cast<quint16>(word.mid(5).toUInt());
        }
      }
      continue;
    }
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Lines that aren't JSON objects are dropped.
    if (document.isObject()) {
      events_.append(document.object());
    }
  }
}

std::optional<QJsonObject> DevService::waitForEvent(const QString& kind,
                                                    const std::function<bool(const QJsonObject&)>& accept,
                                                    qsizetype from, int timeoutMs) {
  std::optional<QJsonObject> found;
  waitFor(
      [&] {
        // Scanning from `from` lets a caller skip events seen before its own action. With no
        // accept function, the first event of that kind matches; nullopt means none matched within
        // timeoutMs.
        for (qsizetype i = from; i < events_.size(); ++i) {
          const QJsonObject& event = events_.at(i);
          if (event.value(QStringLiteral("kind")).toString() == kind && (!accept || accept(event))) {
            found = event;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

std::shared_ptr<ApiAnswer> DevService::request(const QString& method, const QString& path,
                                               const QByteArray& body) {
  auto answer = std::make_shared<ApiAnswer>();
  // path is appended right after the port, so it must begin with "/".
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // The console answers a request to a folder only when its result arrives, which may take as long
  // as the user needs to approve it.
  request.setTransferTimeout(0);
  QNetworkReply* reply = network_.sendCustomRequest(request, method.toLatin1(), body);
  // The answer is shared so the caller can poll done while the reply is in flight; the reply
  // deletes itself later from its own slot.
  QObject::connect(reply, &QNetworkReply::finished, this, [reply, answer] {
    answer->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that isn't a JSON object leaves an empty object, and a missing HTTP status reads as
    // 0.
    answer->body = QJsonDocument::fromJson(reply->readAll()).object();
    answer->done = true;
    reply->deleteLater();
  });
  return answer;
}

std::shared_ptr<ApiAnswer> DevService::send(const QString& folderId, const QJsonObject& request) {
  // The folder id is percent-encoded so a "/" in it stays inside one path segment.
  return this->request(
      QStringLiteral("POST"),
      QStringLiteral("/api/folders/%1/requests").arg(QString::fromLatin1(QUrl::toPercentEncoding(folderId))),
      QJsonDocument(request).toJson(QJsonDocument::Compact));
}

std::optional<QJsonObject> DevService::get(const QString& path, int timeoutMs) {
  const auto answer = request(QStringLiteral("GET"), path, {});
  // Returns nullopt on a timeout or on any status other than 200.
  if (!waitFor([&] { return answer->done; }, timeoutMs) || answer->status != 200) {
    return std::nullopt;
  }
  return answer->body;
}

}  // namespace skw::companion::testing
