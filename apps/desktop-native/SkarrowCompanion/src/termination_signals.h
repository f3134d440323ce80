#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace skw::companion {

/// Turns termination signals (log-out, `kill`, Ctrl-C) into a call on the main thread, so that
/// the app quits the ordinary way and stops the helper first. A signal handler only writes one byte
/// to a pipe; the call happens when the event loop reads it. One instance at a time.
class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  TerminationSignals(const QList<int>& signalNumbers, std::function<void()> onSignal,
                     QObject* parent = nullptr);
  /// Puts the default handlers back.
  ~TerminationSignals() override;

 private:
  static void handler(int signal);
  void drain();

  QList<int> signals_;
  std::function<void()> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace skw::companion
