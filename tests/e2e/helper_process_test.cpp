// The running helper: its first event, the ways it ends, and its input framing.

#include "tests/e2e/helper_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

namespace skw::testing {
namespace {

// Every test reads this idle line first, so commands are only written once start-up is complete.
constexpr const char* kIdle = R"({"ev":"status","text":"미연결","code":"idle"})";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HelperProcess : public ::testing::Test {
 protected:
  std::filesystem::path support() const {
    return home_.path() / "Library/Application Support/SkarrowCompanion";
  }
  // `env` holds extra variables passed through child_environment; by default there are none.
  std::unique_ptr<HelperChild> start(const std::map<std::string, std::optional<std::string>>& env = {}) {
    return std::make_unique<HelperChild>(std::vector<std::string>{"--server", "http://127.0.0.1:9"},
                                         child_environment(home_.path(), env));
  }
  TempDir home_;
};

TEST_F(HelperProcess, QuitEndsWithExitZeroAfterEveryEvent) {
  auto helper = start();
  ASSERT_EQ(helper->next_line(), kIdle);
  // Both commands go in one write. The browserControl echo must be flushed before quit ends the
  // process, so the remaining output is exactly that one line.
  helper->write("{\"cmd\":\"browserControl\",\"user\":true}\n{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(helper->wait_exit(), 0);
  EXPECT_EQ(helper->rest_of_stdout(), "{\"ev\":\"browserControl\",\"user\":true}\n");
  EXPECT_EQ(helper->stderr_text(), "");
}

TEST_F(HelperProcess, EndOfInputWithoutQuitEndsTheSameWay) {
  auto helper = start();
  ASSERT_EQ(helper->next_line(), kIdle);
  helper->write("{\"cmd\":\"browserStop\"}\n");
  // Closing stdin takes the place of quit and must give the same exit code and output.
  helper->close_stdin();
  EXPECT_EQ(helper->wait_exit(), 0);
  EXPECT_EQ(helper->rest_of_stdout(), "{\"ev\":\"browserStopped\"}\n");
}

TEST_F(HelperProcess, TerminationSignalsEndWithExitZero) {
  // Each signal gets a fresh child, since the previous one has already exited.
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    auto helper = start();
    ASSERT_EQ(helper->next_line(), kIdle);  // the signal forwarders are in place before this event
    helper->write("{\"cmd\":\"browserStop\"}\n");
    // Waiting for the reply makes sure the command was handled before the signal arrives, so
    // nothing may be printed after it.
    ASSERT_EQ(helper->next_line(), R"({"ev":"browserStopped"})");
    helper->signal(number);
    EXPECT_EQ(helper->wait_exit(), 0);
    EXPECT_EQ(helper->rest_of_stdout(), "");
    EXPECT_EQ(helper->stderr_text(), "");
  }
}

TEST_F(HelperProcess, ALastCommandWithoutLineFeedIsStillHandled) {
  auto helper = start();
  ASSERT_EQ(helper->next_line(), kIdle);
  // The first line ends in CRLF, the space-padded garbage line must produce no output, and the
  // last command has no line feed and is handled only at end of input.
  helper->write("{\"cmd\":\"browserControl\",\"user\":true}\r\n garbage \n{\"cmd\":\"browserStop\"}");
  helper->close_stdin();
  EXPECT_EQ(helper->wait_exit(), 0);
  EXPECT_EQ(helper->rest_of_stdout(),
            "{\"ev\":\"browserControl\",\"user\":true}\n{\"ev\":\"browserStopped\"}\n");
}

TEST_F(HelperProcess, AClosedOutputDoesNotStopTheHelper) {
  auto helper = start();
  ASSERT_EQ(helper->next_line(), kIdle);
  // Once the parent closes its end of stdout, the helper's replies have no reader; it must still
  // exit 0 with nothing on stderr.
  helper->close_stdout();
  helper->write("{\"cmd\":\"browserStop\"}\n{\"cmd\":\"browserStop\"}\n");
  helper->close_stdin();
  EXPECT_EQ(helper->wait_exit(), 0);
  EXPECT_EQ(helper->stderr_text(), "");
}

TEST_F(HelperProcess, RecordsItsOwnerAndDeviceIdentifier) {
  auto helper = start();
  ASSERT_EQ(helper->next_line(), kIdle);
  EXPECT_EQ(read_text(support() / "instance.lock"),
            "{\"exe\":\"" + helper_binary().string() + "\",\"pid\":" + std::to_string(helper->pid()) + "}");
  std::string device_id = read_text(support() / "device-id");
  // This is a lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a
  // or b. regex_match covers the whole file, so a trailing newline would fail it.
  EXPECT_TRUE(std::regex_match(
      device_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << device_id;
  helper->close_stdin();
  EXPECT_EQ(helper->wait_exit(), 0);

  // The next start keeps the identifier.
  auto again = start();
  ASSERT_EQ(again->next_line(), kIdle);
  again->close_stdin();
  EXPECT_EQ(again->wait_exit(), 0);
  EXPECT_EQ(read_text(support() / "device-id"), device_id);
}

}  // namespace
}  // namespace skw::testing
