#include "apps/desktop-native/SkarrowCompanion/src/keychain.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace skw::companion {

namespace {

/// Runs a keychain job to its end on the calling thread; returns its error code.
QKeychain::Error run(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return job.error();
}

}  // namespace

Keychain::Keychain(QString service) : service_(std::move(service)) {}

std::optional<QString> Keychain::load() {
  if (cached_) {
    return cached_;
  }
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(QString::fromLatin1(kAccount));
  if (run(job) != QKeychain::NoError) {
    return std::nullopt;
  }
  const QString key = job.textData();
  if (key.isEmpty()) {
    return std::nullopt;
  }
  cached_ = key;
  return cached_;
}

bool Keychain::save(const QString& key) {
  QKeychain::DeletePasswordJob removal(service_);
  removal.setKey(QString::fromLatin1(kAccount));
  run(removal);
  // A deleted key must not live on in memory.
  cached_.reset();
  if (key.isEmpty()) {
    return true;
  }
  cached_ = key;
  QKeychain::WritePasswordJob write(service_);
  write.setKey(QString::fromLatin1(kAccount));
  write.setTextData(key);
  return run(write) == QKeychain::NoError;
}

}  // namespace skw::companion
