#include "skw-helper/src/app.h"

#include "skw-helper/src/async_runtime.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace skw::helper {
namespace {

using namespace std::chrono_literals;

// Runs the loop with scripted input and collects the events it writes.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    out_read_ = fds[0];
    out_write_ = fds[1];
    auto runtime = AsyncRuntime::create();
    ASSERT_TRUE(runtime);
    runtime_ = std::move(*runtime);
  }
  void TearDown() override {
    runtime_.reset();
    ::close(out_read_);
    ::close(out_write_);
  }

  // Starts the loop; `input` is given to it line by line, then the end of input if `end` is set.
  std::future<int> start(std::vector<std::string> input, bool end) {
    auto host = std::make_shared<const Host>();
    AppOptions options{Emitter::start(out_write_), "http://localhost:52416", host,
                       [input = std::move(input), end](LineSink sink) {
                         for (const auto& line : input) sink(line);
                         if (end) sink(std::nullopt);
                       },
                       false};
    return std::async(std::launch::async, [this, options = std::move(options)]() mutable {
      return run_app(*runtime_, std::move(options));
    });
  }

  // Everything written until the last handle of the emitter is gone and the pipe is drained.
  std::vector<std::string> events(std::size_t count) {
    std::vector<std::string> out;
    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_read_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_read_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t lf; (lf = buffer.find('\n')) != std::string::npos; buffer.erase(0, lf + 1))
        out.push_back(buffer.substr(0, lf));
    }
    return out;
  }

  // Whether anything more arrives within a short look (used after the loop has returned).
  bool nothing_more() {
    pollfd p{out_read_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  std::unique_ptr<AsyncRuntime> runtime_;
  int out_read_ = -1;
  int out_write_ = -1;
};

constexpr const char* kIdle = R"({"ev":"status","text":"미연결","code":"idle"})";

TEST_F(AppTest, QuitEndsTheLoopAfterTheCommandsBeforeIt) {
  auto done = start({R"({"cmd":"browserControl","user":true})", "not json", R"({"cmd":"auth","apiKey":"k"})",
                     R"({"cmd":"connect","folder":"/p"})", R"({"cmd":"confirm","id":1,"result":"yes"})",
                     R"({"cmd":"disconnect"})", R"({"cmd":"clearAutoApprove"})", R"({"cmd":"browserStop"})",
                     R"({"cmd":"quit"})"},
                    false);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(3), (std::vector<std::string>{kIdle, R"({"ev":"browserControl","user":true})",
                                                 R"({"ev":"browserStopped"})"}));
  EXPECT_TRUE(nothing_more());
}

TEST_F(AppTest, EndOfInputEndsTheLoop) {
  auto done = start({R"({"cmd":"browserControl","user":"true"})"}, true);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(2), (std::vector<std::string>{kIdle, R"({"ev":"browserControl","user":false})"}));
}

TEST_F(AppTest, CommandsDuringTheGracePeriodAreStillHandled) {
  auto done = start({R"({"cmd":"quit"})", R"({"cmd":"browserStop"})", R"({"cmd":"quit"})"}, true);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(2), (std::vector<std::string>{kIdle, R"({"ev":"browserStopped"})"}));
  EXPECT_TRUE(nothing_more());
}

}  // namespace
}  // namespace skw::helper
