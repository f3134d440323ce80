/*
 * Uses the self-pipe pattern. The constructor makes a non-blocking pipe, watches its read end with
 * a QSocketNotifier and installs handler for each listed signal. handler writes one byte, and
 * drain, run by the event loop, empties the pipe and calls onSignal_. The pipe lives in a
 * file-level array that the static handler shares.
 */
#include "apps/desktop-native/SkarrowCompanion/src/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace skw::companion {

namespace {
int wakeFds[2] = {-1, -1};
}  // namespace

TerminationSignals::TerminationSignals(const QList<int>& signalNumbers, std::function<void()> onSignal,
                                       QObject* parent)
    : QObject(parent), signals_(signalNumbers), onSignal_(std::move(onSignal)) {
  if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(wakeFds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
  struct sigaction action {};
  action.sa_handler = &TerminationSignals::handler;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : signals_) {
    ::sigaction(signal, &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  for (int signal : signals_) {
    ::signal(signal, SIG_DFL);
  }
  notifier_.reset();
  for (int& fd : wakeFds) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
}

void TerminationSignals::handler(int /*signal*/) {
  // write may change errno while the interrupted code may be about to read it, so errno is saved
  // and restored.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &byte, 1);
  errno = saved;
}

void TerminationSignals::drain() {
  char buffer[64];
  while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
  }
  if (onSignal_) {
    onSignal_();
  }
}

}  // namespace skw::companion
