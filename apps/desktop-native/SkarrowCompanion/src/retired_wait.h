#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <functional>

namespace skw::companion {

/// Waits on the main thread until stopped helper processes have ended: polls every `pollMs`, sends
/// SIGKILL to those still running after `killAfterMs`, waits at most `killWaitMs` more, then calls
/// `done` once and deletes itself.
class RetiredWait : public QObject {
  Q_OBJECT
 public:
  struct Limits {
    int pollMs = 100;
    int killAfterMs = 12000;
    int killWaitMs = 1000;
  };

  /// Starts waiting; the object belongs to `parent` and deletes itself when done.
  static void start(QList<QPointer<QProcess>> processes, Limits limits, std::function<void()> done,
                    QObject* parent);

 private:
  RetiredWait(QList<QPointer<QProcess>> processes, Limits limits, std::function<void()> done,
              QObject* parent);
  void poll();
  [[nodiscard]] bool anyRunning() const;
  void finish();

  QList<QPointer<QProcess>> processes_;
  Limits limits_;
  std::function<void()> done_;
  QTimer timer_;
  QElapsedTimer elapsed_;
  qint64 killedAtMs_ = -1;
};

}  // namespace skw::companion
