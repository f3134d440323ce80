// The single-instance lock between real helper processes.

#include "tests/e2e/helper_child.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>

namespace skw::testing {
namespace {

// Only the "code" member tells these status lines apart here; the lines are compared byte for byte
// with the helper's output.
constexpr const char* kIdle = R"({"ev":"status","text":"미연결","code":"idle"})";
constexpr const char* kConnecting = R"({"ev":"status","text":"연결 중…","code":"connecting"})";

// `exe_json` is spliced in raw as the "arg" value, so callers pass an already quoted JSON string,
// such as "\"\"" for an empty owner.
std::string conflict_event(const std::string& exe_json) {
  return R"({"ev":"status","text":"다른 Skarrow Companion 이 이미 실행 중입니다","code":"instance_conflict","arg":)" +
         exe_json + "}";
}

// A missing file reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HelperInstance : public ::testing::Test {
 protected:
  std::filesystem::path support() const {
    return home_.path() / "Library/Application Support/SkarrowCompanion";
  }
  // Every child of one test gets the same home, so all of them share one support directory and its
  // lock file. `wait_ms` goes to SKW_HELPER_LOCK_WAIT_MS.
  std::unique_ptr<HelperChild> start(std::optional<std::string> wait_ms) {
    return std::make_unique<HelperChild>(
        std::vector<std::string>{"--server", "http://127.0.0.1:9"},
        child_environment(home_.path(), {{"SKW_HELPER_LOCK_WAIT_MS", wait_ms}}));
  }
  // Holds the lock from the test process with `record` in the file.
  int hold_lock(std::string_view record) {
    std::filesystem::create_directories(support());
    // O_TRUNC drops any earlier record before `record` is written.
    int fd = ::open((support() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, record.data(), record.size()), ssize_t(record.size()));
    // LOCK_NB fails at once instead of blocking. The flock stays tied to `fd` until the caller
    // closes it.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  TempDir home_;
};

TEST_F(HelperInstance, ASecondHelperWaitsThenReportsTheFirstOwner) {
  auto first = start(std::nullopt);
  ASSERT_EQ(first->next_line(), kIdle);

  // With a 300 ms wait, the second child first reports connecting, then gives up with the conflict
  // that names the first owner's executable.
  auto second = start("300");
  EXPECT_EQ(second->next_line(), kConnecting);
  EXPECT_EQ(second->next_line(), conflict_event("\"" + helper_binary().string() + "\""));
  EXPECT_EQ(second->wait_exit(), 3);
  EXPECT_EQ(second->rest_of_stdout(), "");
  EXPECT_EQ(second->stderr_text(), "");

  // The first is undisturbed and still owns the lock.
  EXPECT_EQ(read_text(support() / "instance.lock"),
            "{\"exe\":\"" + helper_binary().string() + "\",\"pid\":" + std::to_string(first->pid()) + "}");
  // A reply to browserStop shows the first helper still handles commands after the conflict.
  first->write("{\"cmd\":\"browserStop\"}\n");
  EXPECT_EQ(first->next_line(), R"({"ev":"browserStopped"})");
  first->close_stdin();
  EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(HelperInstance, WithoutWaitTheConflictComesAtOnce) {
  auto first = start(std::nullopt);
  ASSERT_EQ(first->next_line(), kIdle);
  // The padded " +0 " must read as a zero wait, so no connecting line comes before the conflict.
  auto second = start(" +0 ");
  EXPECT_EQ(second->next_line(), conflict_event("\"" + helper_binary().string() + "\""));
  EXPECT_EQ(second->wait_exit(), 3);
  EXPECT_EQ(second->rest_of_stdout(), "");
}

TEST_F(HelperInstance, AnUnreadableOwnerRecordGivesAnEmptyArgument) {
  // A record that is not JSON still blocks the helper, but its conflict event carries an empty
  // string as the owner.
  int fd = hold_lock("{not json");
  auto helper = start("0");
  EXPECT_EQ(helper->next_line(), conflict_event("\"\""));
  EXPECT_EQ(helper->wait_exit(), 3);
  ::close(fd);
}

TEST_F(HelperInstance, TheLockIsTakenWhenItsOwnerLetsGoDuringTheWait) {
  // The wait is long enough that the idle line can only come from the lock being released when
  // `fd` is closed.
  int fd = hold_lock(R"({"exe":"/other/skw-helper","pid":1})");
  auto helper = start("60000");
  EXPECT_EQ(helper->next_line(), kConnecting);
  ::close(fd);
  EXPECT_EQ(helper->next_line(), kIdle);
  helper->close_stdin();
  EXPECT_EQ(helper->wait_exit(), 0);
}

TEST_F(HelperInstance, AStaleOwnerRecordIsReplaced) {
  std::filesystem::create_directories(support());
  // The record is written without a flock, so nothing holds the lock. The helper takes the lock
  // and overwrites the record with its own executable and pid.
  std::ofstream(support() / "instance.lock")
      << R"({"exe":"/Applications/Old Companion.app/Contents/MacOS/skw-helper","pid":999999})";
  auto helper = start("0");
  ASSERT_EQ(helper->next_line(), kIdle);
  EXPECT_EQ(read_text(support() / "instance.lock"),
            "{\"exe\":\"" + helper_binary().string() + "\",\"pid\":" + std::to_string(helper->pid()) + "}");
  helper->write("{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(helper->wait_exit(), 0);
}

}  // namespace
}  // namespace skw::testing
