/*
 * Tests the single-instance lock, which lives in "instance.lock" inside a directory and holds a
 * JSON owner record. Each attempt ends in one of three outcomes: `InstanceLock` when it is taken,
 * `LockConflict` with the parsed owner path when it is held, or `LockFailed`. The fixture counts
 * how often the wait callback fires. Further tests check how `owner_record` escapes the record and
 * how `owner_exe_from_record` parses it strictly, plus that the executable path is absolute.
 */
#include "skw-helper/src/instance.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace skw::helper {
namespace {

using namespace std::chrono_literals;

// Reads the file byte for byte in binary mode, so the comparisons see the exact record with no
// added newline.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class InstanceLockTest : public ::testing::Test {
 protected:
  std::string dir() const { return temp_.path().string(); }
  std::filesystem::path lock_file() const { return temp_.path() / "instance.lock"; }

  // Wraps the caller's optional callback so that every wait notification is counted in `waits_`
  // before the callback runs.
  LockOutcome acquire(std::chrono::milliseconds wait, std::string_view record,
                      std::function<void()> on_wait = {}) {
    return acquire_instance_lock(
        dir(), wait,
        [&] {
          ++waits_;
          if (on_wait) on_wait();
        },
        record);
  }

  testing::TempDir temp_;
  int waits_ = 0;
};

TEST_F(InstanceLockTest, TakenAtOnceWritesTheOwnerRecord) {
  auto outcome = acquire(0ms, R"({"exe":"/a","pid":1})");
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(outcome));
  EXPECT_EQ(read_text(lock_file()), R"({"exe":"/a","pid":1})");
  EXPECT_EQ(waits_, 0);
}

// The stale record is longer than the new one. Expecting exactly the new text proves the file is
// truncated and no tail of the old record remains.
TEST_F(InstanceLockTest, AStaleRecordIsReplacedWhole) {
  temp_.write("instance.lock", R"({"exe":"/a/much/longer/path/of/a/crashed/helper","pid":99999})");
  auto outcome = acquire(0ms, R"({"exe":"/b","pid":2})");
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(outcome));
  EXPECT_EQ(read_text(lock_file()), R"({"exe":"/b","pid":2})");
}

// `first` still holds the lock, so a zero wait gives a conflict at once. The callback never fires
// and the first owner's record is left untouched.
TEST_F(InstanceLockTest, ConflictWithoutWaitReportsTheOwner) {
  auto first = acquire(0ms, R"({"exe":"/first/skw-helper","pid":10})");
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
  auto second = acquire(0ms, R"({"exe":"/second","pid":11})");
  ASSERT_TRUE(std::holds_alternative<LockConflict>(second));
  EXPECT_EQ(std::get<LockConflict>(second).owner_exe, "/first/skw-helper");
  EXPECT_EQ(waits_, 0);
  EXPECT_EQ(read_text(lock_file()), R"({"exe":"/first/skw-helper","pid":10})");
}

// With a 250 ms wait, the callback fires exactly once, and a conflict is still reported when the
// time runs out.
TEST_F(InstanceLockTest, WaitingAnnouncesItselfOnceThenReportsTheConflict) {
  auto first = acquire(0ms, R"({"exe":"/first","pid":10})");
  auto second = acquire(250ms, R"({"exe":"/second","pid":11})");
  ASSERT_TRUE(std::holds_alternative<LockConflict>(second));
  EXPECT_EQ(std::get<LockConflict>(second).owner_exe, "/first");
  EXPECT_EQ(waits_, 1);
}

// The wait callback releases the first lock, so the 10 s wait ends early with the lock taken and
// the record rewritten.
TEST_F(InstanceLockTest, TakenWhenTheOwnerLetsGoDuringTheWait) {
  auto first = acquire(0ms, R"({"exe":"/first","pid":10})");
  auto second =
      acquire(10s, R"({"exe":"/second","pid":11})", [&] { std::get<InstanceLock>(first).release(); });
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(second));
  EXPECT_EQ(waits_, 1);
  EXPECT_EQ(read_text(lock_file()), R"({"exe":"/second","pid":11})");
}

// An outside `flock` stands in for another owner whose record cannot be read: not JSON, a
// non-string exe, an array, or empty. Each must give an empty owner path.
TEST_F(InstanceLockTest, AnUnreadableRecordGivesAnEmptyOwner) {
  for (std::string record : {"not json", R"({"exe":5,"pid":1})", R"(["/x"])", ""}) {
    SCOPED_TRACE(record);
    temp_.write("instance.lock", record);
    int fd = ::open(lock_file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The descriptor is closed before the ASSERTs, because a failing ASSERT returns early and
    // would leave the lock held for the next case.
    auto outcome = acquire(0ms, R"({"exe":"/second","pid":11})");
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<LockConflict>(outcome));
    EXPECT_EQ(std::get<LockConflict>(outcome).owner_exe, "");
  }
}

// A directory that does not exist counts as a failure, not as a conflict.
TEST_F(InstanceLockTest, AMissingDirectoryIsALockFailure) {
  auto outcome = acquire_instance_lock((temp_.path() / "missing").string(), 0ms, [] {}, "{}");
  EXPECT_TRUE(std::holds_alternative<LockFailed>(outcome));
}

// Quotes and backslashes in the path are escaped, and an invalid byte is replaced by the sequence
// shown. Parsing accepts only a single whole object with a string "exe", so a missing exe or
// trailing text gives "".
TEST(OwnerRecord, WrittenAndReadBack) {
  EXPECT_EQ(owner_record("/Applications/Skarrow Companion.app/skw-helper", 4711),
            R"({"exe":"/Applications/Skarrow Companion.app/skw-helper","pid":4711})");
  EXPECT_EQ(owner_record("/a\"b\\c\xFF", 1), "{\"exe\":\"/a\\\"b\\\\c\xEF\xBF\xBD\",\"pid\":1}");
  EXPECT_EQ(owner_exe_from_record(R"({"exe":"/a\"b","pid":1})"), "/a\"b");
  EXPECT_EQ(owner_exe_from_record(R"({"pid":1})"), "");
  EXPECT_EQ(owner_exe_from_record(R"({"exe":"/a","pid":1} trailing)"), "");
}

TEST(OwnerRecord, ExecutablePathIsCanonicalAndAbsolute) {
  auto exe = current_executable_path();
  // The path must end in the test binary's own name, so it names the running file.
  EXPECT_EQ(std::filesystem::path(exe).filename(), "skw_helper_tests");
  EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
}

}  // namespace
}  // namespace skw::helper
