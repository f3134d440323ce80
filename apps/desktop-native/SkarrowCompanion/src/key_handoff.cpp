/*
 * Takes a one-time API key from a named pipe and stores it, checking the path before and after
 * opening it. consume lstats the path, requires a FIFO owned by the effective user with mode
 * exactly 0600, opens it non-blocking without following links, and compares device and inode with
 * what was checked. readAll collects bytes until the writer closes or the time runs out; the data
 * is then size-checked and decoded as UTF-8 before it is saved. Cleanup closes the descriptor and
 * unlinks the path on every return after the first check.
 */
#include "apps/desktop-native/SkarrowCompanion/src/key_handoff.h"

#include "apps/desktop-native/SkarrowCompanion/src/app_identity.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace skw::companion {

namespace {

// Bytes per read call, the total read allowed before giving up, the largest key accepted, and the
// longest single wait in poll.
constexpr qsizetype kChunk = 1024;
constexpr qsizetype kMaxRead = 4096;
constexpr qsizetype kMaxKey = 512;
constexpr int kPollSliceMs = 50;

/// Closes the descriptor and removes the path when the hand-off ends, whatever the outcome.
class Cleanup {
 public:
  explicit Cleanup(QByteArray path) : path_(std::move(path)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(path_.constData());
  }
  int fd = -1;

 private:
  QByteArray path_;
};

// Device and inode identify the file, so a different file put at the path between the check and
// the open does not match.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Reads until end of file within `timeoutMs`; the data, or the outcome that ended the attempt.
KeyHandoff::Outcome readAll(int fd, int timeoutMs, QByteArray& data) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[kChunk];
  for (;;) {
    // The time left is recomputed on each pass, so reads and waits together stay within the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return KeyHandoff::Outcome::TimedOut;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      data.append(chunk, n);
      if (data.size() > kMaxRead) {
        return KeyHandoff::Outcome::TooLarge;
      }
      continue;
    }
    // A read of zero bytes means no writer holds the pipe open any more, which ends the data.
    if (n == 0) {
      return KeyHandoff::Outcome::Saved;
    }
    // EAGAIN means no data is there yet; other errors end the attempt.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return KeyHandoff::Outcome::ReadFailed;
    }
    struct pollfd waiter {
      fd, POLLIN, 0
    };
    ::poll(&waiter, 1, static_cast<int>(std::min<long long>(kPollSliceMs, left)));
  }
}

}  // namespace

KeyHandoff::Outcome KeyHandoff::consume(KeyStore& store) {
  // The app's hand-off path, a 3000 ms limit and no hook.
  return consume(store, Options{AppIdentity::keyHandoffPath(), 3000, {}});
}

KeyHandoff::Outcome KeyHandoff::consume(KeyStore& store, const Options& options) {
  const QByteArray path = QFile::encodeName(options.path);
  struct stat checked {};
  // lstat does not follow links, so a symbolic link at the path fails the FIFO test below; a
  // missing path returns before Cleanup exists, so nothing is unlinked.
  if (::lstat(path.constData(), &checked) != 0) {
    return errno == ENOENT ? Outcome::Absent : Outcome::Irregular;
  }
  // Made once the path exists, so even a rejected file is removed.
  Cleanup cleanup(path);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them also makes the
  // mode differ from 0600.
  if (!S_ISFIFO(checked.st_mode) || checked.st_uid != ::geteuid() || (checked.st_mode & 07777) != 0600) {
    return Outcome::Irregular;
  }
  if (options.afterCheck) {
    options.afterCheck();
  }
  // O_NONBLOCK makes the open of a FIFO return at once even without a writer; O_NOFOLLOW refuses a
  // link put there after the check.
  cleanup.fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (cleanup.fd < 0) {
    return Outcome::ReadFailed;
  }
  struct stat opened {};
  if (::fstat(cleanup.fd, &opened) != 0 || !sameFile(checked, opened)) {
    return Outcome::Irregular;
  }
  QByteArray data;
  if (const Outcome read = readAll(cleanup.fd, options.timeoutMs, data); read != Outcome::Saved) {
    return read;
  }
  // The size limit applies to the bytes, before decoding.
  if (data.isEmpty() || data.size() > kMaxKey) {
    return Outcome::Rejected;
  }
  // The whole buffer is decoded at once, and hasError reports any invalid UTF-8 sequence.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString key = decoder.decode(data);
  if (decoder.hasError() || key.isEmpty()) {
    return Outcome::Rejected;
  }
  // The store's answer is not checked; Saved means only that the key was handed over.
  store.save(key);
  return Outcome::Saved;
}

}  // namespace skw::companion
