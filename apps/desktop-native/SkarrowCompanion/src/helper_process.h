#pragma once

#include <QProcess>

namespace skw::companion {

/// A helper child process. Destroying it never kills the child: its pipes are closed, so a helper
/// that is still running sees the end of its input and shuts down in order by itself (as it does
/// when the companion quits).
class HelperProcess : public QProcess {
  Q_OBJECT
 public:
  using QProcess::QProcess;
  ~HelperProcess() override;
};

}  // namespace skw::companion
