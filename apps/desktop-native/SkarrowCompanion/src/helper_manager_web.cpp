/*
 * Asks a separate, short-lived run of the helper for the service's web address, then opens pages
 * built from it. webUrl starts that run with no input, the same environment as the real helper and
 * the "--resolve" flag, and calls back exactly once with the "webUrl" field of its output or an
 * empty string. openWeb and openApiAccess fall back to known addresses when the answer is empty,
 * and open passes the result to the URL opener.
 */
#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

// The web addresses of the service, learnt from a short-lived "skw-helper --resolve".

namespace skw::companion {

void HelperManager::open(const QUrl& url) const {
  // Without an opener, or with an invalid URL, nothing is opened.
  if (urlOpener_ && url.isValid()) {
    urlOpener_(url);
  }
}

void HelperManager::webUrl(const QString& server, std::function<void(const QString&)> done) {
  const QFileInfo info(helperPath());
  if (!info.isFile() || !info.isExecutable()) {
    // A zero-length timer delays the callback, so done always runs from the event loop and never
    // inside this call.
    QTimer::singleShot(0, this, [done] { done(QString()); });
    return;
  }
  auto* process = new QProcess(this);
  process->setProgram(info.filePath());
  process->setArguments({QStringLiteral("--server"), server, QStringLiteral("--resolve")});
  process->setProcessEnvironment(helperEnvironment());
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Both finished and errorOccurred may fire for one run; the shared flag lets only the first
  // answer count and deletes the process once.
  auto answered = std::make_shared<bool>(false);
  auto answer = [process, done, answered](const QString& url) {
    if (*answered) {
      return;
    }
    *answered = true;
    process->deleteLater();
    done(url);
  };
  QObject::connect(process, &QProcess::finished, this, [process, answer] {
    // All output is parsed as one JSON document; invalid or non-object output gives an empty
    // object, and so an empty address.
    const QJsonObject line = QJsonDocument::fromJson(process->readAllStandardOutput()).object();
    answer(line.value(QStringLiteral("webUrl")).toString());
  });
  QObject::connect(process, &QProcess::errorOccurred, this, [answer](QProcess::ProcessError error) {
    // Other errors leave the answer to the finished signal.
    if (error == QProcess::FailedToStart) {
      answer(QString());
    }
  });
  process->start();
}

void HelperManager::openWeb() {
  const QString server = serverAddress();
  webUrl(server, [this, server](const QString& web) {
    // The order is the fresh answer, then the earlier resolvedWebUrl, then the server address.
    const QString fallback = state_.resolvedWebUrl.isEmpty() ? server : state_.resolvedWebUrl;
    open(QUrl(web.isEmpty() ? fallback : web));
  });
}

void HelperManager::openApiAccess(const QString& server) {
  webUrl(server, [this, server](const QString& web) {
    // An empty answer with server S opens S + "/api-access".
    open(QUrl((web.isEmpty() ? server : web) + QStringLiteral("/api-access")));
  });
}

}  // namespace skw::companion
