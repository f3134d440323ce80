/*
 * Exercises KeyHandoff::consume, which reads a key from a named pipe at a fixed path into a key
 * store and removes the path. Each test builds the path in a temporary directory through the
 * fixture's helpers (makeFifo, then write, then consume). It then checks the returned Outcome,
 * what reached the in-memory store and, in most tests, that the path is gone afterwards. The cases
 * cover a good FIFO, no path at all, wrong file types, modes and owners, a pipe replaced after the
 * check, data of bad size or encoding, and a writer that never closes.
 */
#include "apps/desktop-native/SkarrowCompanion/src/key_handoff.h"
#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

using Outcome = KeyHandoff::Outcome;

/// A hand-off path in a temporary directory. A FIFO's writer is opened while the fixture also
/// holds a read end, so data stays in the pipe without a writer thread and the writer can be
/// closed (end of file) or kept open (a stuck writer) at will.
class KeyHandoffTest : public ::testing::Test {
 protected:
  // Closes whichever ends are still open; -1 marks an end that is already closed or was never
  // opened.
  ~KeyHandoffTest() override {
    for (int fd : {reader_, writer_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  // mkfifo's mode is reduced by the process umask, so the FIFO is made with 0600 and chmod then
  // sets the requested mode exactly, including modes such as 0644 or 0400 that the irregular-path
  // test expects consume to refuse.
  void makeFifo(mode_t mode = 0600) {
    ASSERT_EQ(::mkfifo(path_.constData(), 0600), 0);
    ASSERT_EQ(::chmod(path_.constData(), mode), 0);
  }

  /// Writes `data` into the FIFO; closes the writer unless `keepOpen`.
  void write(const QByteArray& data, bool keepOpen = false) {
    // The read end is opened first and without blocking: a non-blocking open for writing fails on
    // a FIFO with no reader, and a blocking open for reading would wait for a writer.
    reader_ = ::open(path_.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    writer_ = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer_, 0);
    // The whole buffer must go in with one write; it stays in the pipe because the fixture's read
    // end keeps the FIFO open.
    ASSERT_EQ(::write(writer_, data.constData(), data.size()), data.size());
    if (!keepOpen) {
      ::close(writer_);
      // Closing the only writer lets a reader see end of file after the data; with keepOpen the
      // reader finds no more data and no end.
      writer_ = -1;
    }
  }

  // afterCheck travels in Options to consume; the swap test uses it to act between KeyHandoff's
  // check of the path and its use.
  Outcome consume(int timeoutMs = 3000, std::function<void()> afterCheck = {}) {
    return KeyHandoff::consume(
        store_, KeyHandoff::Options{QString::fromUtf8(path_), timeoutMs, std::move(afterCheck)});
  }

  // lstat does not follow links, so a symlink left at the path still counts as existing.
  [[nodiscard]] bool exists() const {
    struct stat st {};
    return ::lstat(path_.constData(), &st) == 0;
  }

  QTemporaryDir dir_;
  // Relies on dir_ being declared first, since members are initialised in declaration order.
  QByteArray path_ = QFile::encodeName(dir_.filePath(QStringLiteral("key-handoff")));
  testing::MemoryKeyStore store_;
  int reader_ = -1;
  int writer_ = -1;
};

TEST_F(KeyHandoffTest, SavesTheKeyAndRemovesTheFifo) {
  makeFifo();
  write("sk-live-키");
  // A key with non-ASCII UTF-8 text must reach the store unchanged.
  EXPECT_EQ(consume(), Outcome::Saved);
  EXPECT_EQ(store_.saves, QStringList{QStringLiteral("sk-live-키")});
  EXPECT_FALSE(exists());
}

TEST_F(KeyHandoffTest, NothingThereChangesNothing) {
  EXPECT_EQ(consume(), Outcome::Absent);
  EXPECT_TRUE(store_.saves.isEmpty());
}

TEST_F(KeyHandoffTest, IrregularPathsAreDiscardedAndRemoved) {
  {
    SCOPED_TRACE("a regular file with mode 0600");
    QFile file(QString::fromUtf8(path_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sk-file");
    file.close();
    // A regular file is refused even with the same 0600 mode a good FIFO has.
    ASSERT_EQ(::chmod(path_.constData(), 0600), 0);
    EXPECT_EQ(consume(), Outcome::Irregular);
    EXPECT_FALSE(exists());
  }
  // consume removes each refused FIFO, so makeFifo can create the path again for the next mode.
  for (mode_t mode : {0644, 0700, 0660, 0400}) {
    SCOPED_TRACE(mode);
    makeFifo(mode);
    EXPECT_EQ(consume(), Outcome::Irregular);
    EXPECT_FALSE(exists());
  }
  {
    SCOPED_TRACE("a link to a good FIFO");
    const QByteArray target = QFile::encodeName(dir_.filePath(QStringLiteral("real-fifo")));
    ASSERT_EQ(::mkfifo(target.constData(), 0600), 0);
    ASSERT_EQ(::symlink(target.constData(), path_.constData()), 0);
    EXPECT_EQ(consume(), Outcome::Irregular);
    EXPECT_FALSE(exists());
    // Only the link is removed; its target FIFO still exists.
    EXPECT_EQ(::access(target.constData(), F_OK), 0);
  }
  EXPECT_TRUE(store_.saves.isEmpty());
}

TEST_F(KeyHandoffTest, FifoOfAnotherUserIsDiscarded) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a FIFO to another user needs root";
  }
  makeFifo();
  ASSERT_EQ(::chown(path_.constData(), 65534, 65534), 0);
  EXPECT_EQ(consume(), Outcome::Irregular);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(store_.saves.isEmpty());
}

TEST_F(KeyHandoffTest, FifoSwappedAfterTheCheckIsDiscarded) {
  makeFifo();
  // The replacement exists next to the original before it takes its place, so it is another file.
  const QByteArray other = QFile::encodeName(dir_.filePath(QStringLiteral("other-fifo")));
  // Runs as afterCheck: it renames a fresh FIFO over the checked one and writes a key into it, so
  // the path now names a different file from the one consume checked, and nothing may be saved.
  const auto swap = [this, other] {
    ASSERT_EQ(::mkfifo(other.constData(), 0600), 0);
    ASSERT_EQ(::rename(other.constData(), path_.constData()), 0);
    write("sk-swapped");
  };
  EXPECT_EQ(consume(3000, swap), Outcome::Irregular);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(store_.saves.isEmpty());
}

TEST_F(KeyHandoffTest, DataOfTheWrongSizeOrEncodingIsDiscarded) {
  struct Case {
    const char* name;
    QByteArray data;
    Outcome outcome;
  };
  // These cases bound the accepted length: 512 bytes is saved below, 600 is Rejected and 5000 is
  // TooLarge, so the size limits lie between those values.
  const Case cases[] = {
      {"empty", QByteArray(), Outcome::Rejected},
      {"600 bytes", QByteArray(600, 'k'), Outcome::Rejected},
      {"5000 bytes", QByteArray(5000, 'k'), Outcome::TooLarge},
      {"invalid UTF-8", QByteArray("sk-\xff\xfe"), Outcome::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeFifo();
    write(c.data);
    EXPECT_EQ(consume(), c.outcome);
    EXPECT_FALSE(exists());
    ::close(reader_);
    reader_ = -1;
  }
  makeFifo();
  write(QByteArray(512, 'k'));
  EXPECT_EQ(consume(), Outcome::Saved);
  EXPECT_EQ(store_.saves, QStringList{QString(512, QLatin1Char('k'))});
}

TEST_F(KeyHandoffTest, AWriterThatNeverClosesIsGivenUp) {
  makeFifo();
  write("sk-stuck", true);
  // A 150 ms limit: data is present, but no end of file ever arrives, so consume gives up with
  // TimedOut and still removes the path.
  EXPECT_EQ(consume(150), Outcome::TimedOut);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(store_.saves.isEmpty());
}

}  // namespace
}  // namespace skw::companion
