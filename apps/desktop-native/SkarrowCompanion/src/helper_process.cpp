#include "apps/desktop-native/SkarrowCompanion/src/helper_process.h"

namespace skw::companion {

HelperProcess::~HelperProcess() {
  if (state() == QProcess::NotRunning) {
    return;
  }
  // Hand the last command (usually "quit") to the pipe, then let the child go: QProcess would
  // otherwise kill it and wait for it.
  waitForBytesWritten(200);
  blockSignals(true);
  setProcessState(QProcess::NotRunning);
}

}  // namespace skw::companion
