/*
 * Waits for a set of processes to end without blocking the event loop. start creates an object
 * that deletes itself, the constructor schedules the first poll, and poll checks the processes,
 * kills the ones still running once after killAfterMs and gives up killWaitMs later. finish stops
 * the timer, schedules deletion and runs done once.
 */
#include "apps/desktop-native/SkarrowCompanion/src/retired_wait.h"

namespace skw::companion {

void RetiredWait::start(QList<QPointer<QProcess>> processes, Limits limits, std::function<void()> done,
                        QObject* parent) {
  new RetiredWait(std::move(processes), limits, std::move(done), parent);
}

RetiredWait::RetiredWait(QList<QPointer<QProcess>> processes, Limits limits, std::function<void()> done,
                         QObject* parent)
    : QObject(parent), processes_(std::move(processes)), limits_(limits), done_(std::move(done)) {
  elapsed_.start();
  timer_.setInterval(limits_.pollMs);
  QObject::connect(&timer_, &QTimer::timeout, this, &RetiredWait::poll);
  // The first look happens from the event loop, never inside the caller.
  QTimer::singleShot(0, this, &RetiredWait::poll);
}

bool RetiredWait::anyRunning() const {
  for (const auto& process : processes_) {
    if (process && process->state() != QProcess::NotRunning) {
      return true;
    }
  }
  return false;
}

void RetiredWait::poll() {
  if (!anyRunning()) {
    finish();
    return;
  }
  const qint64 now = elapsed_.elapsed();
  // killedAtMs_ stays -1 until the single kill round, so kill is sent at most once. With the
  // defaults, processes still alive at 12000 ms are killed and the wait ends at around 13000 ms.
  if (killedAtMs_ < 0 && now >= limits_.killAfterMs) {
    for (const auto& process : processes_) {
      if (process && process->state() != QProcess::NotRunning) {
        process->kill();
      }
    }
    killedAtMs_ = now;
  } else if (killedAtMs_ >= 0 && now - killedAtMs_ >= limits_.killWaitMs) {
    finish();
    return;
  }
  if (!timer_.isActive()) {
    timer_.start();
  }
}

void RetiredWait::finish() {
  timer_.stop();
  // done_ is moved out and cleared before the call, so a second finish cannot run it again.
  // deleteLater only acts after control returns to the event loop, so the object is still alive
  // while done runs.
  auto done = std::move(done_);
  done_ = nullptr;
  deleteLater();
  if (done) {
    done();
  }
}

}  // namespace skw::companion
