/*
 * Tests for BridgeCore: creating it over a canonicalised root, dispatching file, listing,
 * code-navigation, tool, exec, task-end and browser requests, and the order in which it checks
 * fields, the base folder and the kind. The fixture builds cores over a temporary root, records
 * every task-end hook call and attaches an exec host whose approval questions go to a scripted
 * Prompter. Each request is parsed into a BridgeMsg and its dispatch coroutine is run to
 * completion on the fixture's io_context. Held gate operations and a held approval question let
 * tests fill the permit gates and control completion order across two threads.
 */
#include "skw-bridge-core/src/core.h"

#include "skw-bridge-core/tests/proc_test_support.h"
#include "skw-platform/src/async.h"
#include "skw-platform/src/blocking_pool.h"
#include "skw-platform/src/json.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace skw {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// Expected answer when a command is refused at the approval step. It is shared by the deny,
// failed-question and no-exec-state cases, and its exit code is 126.
const std::string kUserDenied = R"({"error":"사용자가 명령 실행을 거부했습니다","exitCode":126,"ok":false})";
// Expected answer for tool kinds that need an exec host when none has been attached.
const std::string kNoExecHost = R"({"error":"exec 호스트가 설정되지 않았습니다","ok":false})";
// Expected answer for any browser request on a core that has no browser.
const std::string kNoBrowser =
    R"j({"error":"이 디바이스는 브라우저를 쓸 수 없습니다(전용 프로필 미설정 또는 Chrome 없음)","ok":false})j";
// Expected result of running `true` once it is approved: exit 0, empty output, keys in sorted
// order.
const std::string kRanTrue = R"({"exitCode":0,"ok":true,"stderr":"","stdout":""})";

// The result as the service receives it (members sorted at every level).
std::string json_of(const BridgeResult& result) { return json::write_sorted(result.to_json()); }

// Answers approval questions from a script (deny when it runs out) and records every question.
struct Prompter {
  // Guards every field below. Questions can be recorded from dispatch coroutines on either
  // io_context thread while `release` is called from a completion handler.
  std::mutex mutex;
  // Every question in arrival order, including ones for the held command and ones whose task then
  // throws. A question that fails in the callback never gets here.
  std::vector<ConfirmRequest> asked;
  // Consumed front first, one per question. Once empty, questions are answered Deny.
  std::deque<ConfirmAnswer> answers;
  // Makes the confirm callback throw before any coroutine is created.
  bool throw_in_callback = false;
  // Makes the coroutine throw after the question has been recorded, so tests can see it was asked
  // and still treated as a denial.
  bool throw_in_task = false;
  // When set, the question for this command waits until `release` is called.
  std::string held_command;
  // Set only when the held command's question arrives before `release`. `release` sends the answer
  // through it.
  std::optional<async::OneShotSender<ConfirmAnswer>> held;
  // Remembers the released answer, so a held question that arrives after `release` is answered at
  // once instead of waiting forever.
  std::optional<ConfirmAnswer> released;

  // Takes the lock because questions may be recorded on another thread.
  std::size_t asked_count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  // Stores the answer and sends it under the same lock that answer_from uses for its check.
  // Whichever side runs first, the held question gets the answer.
  void release(ConfirmAnswer answer) {
    std::lock_guard lock(mutex);
    released = answer;
    if (held) held->send(answer);
  }
};

// Picks the answer under the lock and does the throwing and the waiting outside it. The held
// command either takes the released answer or opens a one-shot channel. Any other command takes
// the next scripted answer, or Deny when none are left.
asio::awaitable<ConfirmAnswer> answer_from(std::shared_ptr<Prompter> prompter, ConfirmRequest request) {
  std::optional<async::OneShotReceiver<ConfirmAnswer>> wait;
  ConfirmAnswer answer = ConfirmAnswer::Deny;
  {
    std::lock_guard lock(prompter->mutex);
    prompter->asked.push_back(request);
    if (request.command == prompter->held_command && prompter->released) {
      answer = *prompter->released;
    } else if (request.command == prompter->held_command) {
      // The sender is parked in the Prompter for `release`, and this coroutine keeps the receiver.
      auto [sender, receiver] = async::one_shot<ConfirmAnswer>();
      prompter->held.emplace(std::move(sender));
      wait.emplace(std::move(receiver));
    } else if (!prompter->answers.empty()) {
      answer = prompter->answers.front();
      prompter->answers.pop_front();
    }
  }
  if (prompter->throw_in_task) throw std::runtime_error("no answer");
  // The wait happens after the lock is released, so `release` can take it. If the channel yields
  // no value, the question counts as Deny.
  if (wait) {
    auto receiving = wait->receive();
    auto got = co_await std::move(receiving);
    co_return got.value_or(ConfirmAnswer::Deny);
  }
  co_return answer;
}

// Each test gets its own root and home directories, blocking pool and io_context. Members are
// destroyed in reverse order, so the io_context and pool outlive the promise and future that held
// operations wait on.
class CoreTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }

  // The hook passed to create appends each ended task id (or nullopt) to task_ends_. Timeout tests
  // pass 40 ms instead of the 15000 ms default.
  BridgeCore make_core(std::uint64_t fs_timeout_ms = 15000) {
    auto core = BridgeCore::create(pool_, root(), fs_timeout_ms, [this](std::optional<std::string> task_id) {
      std::lock_guard lock(mutex_);
      task_ends_.push_back(std::move(task_id));
    });
    EXPECT_TRUE(core.has_value()) << core.error();
    return *core;
  }

  // Builds a minimal host: a fixed PATH, home and support directory both in the home temp dir,
  // sandbox off. prompter_ is captured by value, so a Prompter swapped in later only reaches hosts
  // built after the swap.
  ExecHost exec_host(bool auto_approve = false) {
    ExecHost host;
    host.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()}, {"SHELL", "/bin/false"}};
    host.home = home_.path().string();
    host.support_dir = home_.path().string();
    host.confirm = [prompter = prompter_](ConfirmRequest request) {
      if (prompter->throw_in_callback) throw std::runtime_error("no dialog");
      return answer_from(prompter, std::move(request));
    };
    // Counts approval-set changes. The tests expect one per ApproveTask answer, one per task_end
    // of an approved task and one per clear_auto_approve that removes anything.
    host.changed = [count = changed_] { ++*count; };
    host.sandbox = false;
    host.auto_approve = auto_approve;
    return host;
  }

  BridgeCore exec_core(bool auto_approve = false) {
    BridgeCore core = make_core();
    core.with_exec_host(exec_host(auto_approve));
    return core;
  }

  // Parses the raw JSON into a BridgeMsg and blocks until the dispatch coroutine finishes on io_.
  BridgeResult dispatch(const BridgeCore& core, const std::string& request) {
    auto msg = BridgeMsg::from_json(boost::json::parse(request));
    return testing::run_on(io_, core.dispatch(std::move(msg)));
  }
  // Returns the result as sorted JSON text, so the expected strings can be compared exactly.
  std::string run(const BridgeCore& core, const std::string& request) {
    return json_of(dispatch(core, request));
  }

  // Takes `count` permits of `gate` with operations that block until `release_held`.
  void hold(const FsGate& gate, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Each operation counts itself as started and then blocks on the shared future. This keeps
      // its gate permit until release_held sets the promise.
      auto op = [this] {
        ++held_started_;
        held_.wait();
      };
      asio::co_spawn(io_, gate.run("hold", std::move(op)), asio::detached);
    }
    // The io_context may have stopped after an earlier run, so it is restarted. It is then polled
    // until every held operation has really started, meaning all `count` permits are taken.
    io_.restart();
    while (held_started_ < count) io_.run_one_for(std::chrono::milliseconds(10));
  }
  // Sets the one-shot promise, so it can be called only once per test because a second set_value
  // throws. It then polls until the gate again reports at least `permits` free.
  void release_held(const FsGate& gate, std::size_t permits) {
    release_.set_value();
    io_.restart();
    while (gate.available_permits() < permits) io_.run_one_for(std::chrono::milliseconds(10));
  }

  TempDir dir_;
  TempDir home_;
  async::BlockingPool pool_;
  asio::io_context io_;
  std::shared_ptr<Prompter> prompter_ = std::make_shared<Prompter>();
  std::shared_ptr<std::atomic<int>> changed_ = std::make_shared<std::atomic<int>>(0);
  std::mutex mutex_;
  // Written by the task-end hook under mutex_.
  std::vector<std::optional<std::string>> task_ends_;
  // Must be declared before held_, which is initialised from this promise's future.
  std::promise<void> release_;
  std::shared_future<void> held_ = release_.get_future().share();
  // Incremented by the held operations and read by the polling loop in hold, so it is atomic.
  std::atomic<std::size_t> held_started_ = 0;
};

// The root passed through a symlink resolves to the real directory. Both the code-navigation and
// diagnostics timeouts default to the file timeout, the gates start with 4 and 2 permits, and
// there is no exec state. A missing root fails with the realpath error text.
TEST_F(CoreTest, CreateCanonicalisesTheRootOrAnswersTheRealpathError) {
  fs::create_directory(dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
  auto core = BridgeCore::create(pool_, (dir_.path() / "link").string(), 15000);
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->root(), root() + "/real");
  EXPECT_EQ(core->fs_timeout_ms(), 15000u);
  EXPECT_EQ(core->code_nav_timeout_ms(), 15000u);
  EXPECT_EQ(core->diag_timeout_ms(), 15000u);
  EXPECT_EQ(core->gate().available_permits(), 4u);
  EXPECT_EQ(core->code_nav_gate().available_permits(), 2u);
  EXPECT_EQ(core->exec_state(), nullptr);

  auto missing = BridgeCore::create(pool_, root() + "/nope", 15000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "ENOENT: no such file or directory, realpath '" + root() + "/nope'");
}

// Steps run in order on one core, and later steps rely on earlier writes and deletes. Deleting
// "new" a second time still succeeds, and the root cannot be deleted by path "." or by folder.
// `list` marks directories with a trailing slash and includes hidden entries. `listAll` ignores
// `path` but honours `folder`. `folders` leaves out hidden directories.
TEST_F(CoreTest, DispatchesEveryFileKind) {
  dir_.write("a.txt", "hello\n");
  dir_.write("dir/c.txt", "see");
  dir_.write(".hidden/x", "");
  BridgeCore core = make_core();
  struct Step {
    const char* request;
    std::string expected;
  };
  const Step steps[] = {
      {R"({"kind":"read","path":"a.txt"})", R"({"content":"hello\n","ok":true})"},
      {R"({"kind":"read","path":"c.txt","folder":"dir"})", R"({"content":"see","ok":true})"},
      {R"({"kind":"read","path":"missing.txt"})",
       R"({"error":"ENOENT: no such file or directory, open ')" + root() + R"(/missing.txt'","ok":false})"},
      {R"({"kind":"read","path":"../x"})", R"({"error":"폴더 스코프 밖 경로 거부: ../x","ok":false})"},
      {R"({"kind":"write","path":"new/b.txt","contentB64":"aGVsbG8"})", R"({"ok":true})"},
      {R"({"kind":"read","path":"new/b.txt"})", R"({"content":"hello","ok":true})"},
      {R"({"kind":"write","path":"d.txt","folder":"dir","contentB64":"aGk="})", R"({"ok":true})"},
      {R"({"kind":"list"})", R"({"entries":[".hidden/","a.txt","dir/","new/"],"ok":true})"},
      {R"({"kind":"list","path":"dir"})", R"({"entries":["c.txt","d.txt"],"ok":true})"},
      {R"({"kind":"listAll","path":"ignored"})",
       R"({"entries":[".hidden/x","a.txt","dir/c.txt","dir/d.txt","new/b.txt"],"ok":true})"},
      {R"({"kind":"listAll","folder":"dir"})", R"({"entries":["c.txt","d.txt"],"ok":true})"},
      {R"({"kind":"folders"})", R"({"entries":["dir","new"],"ok":true})"},
      {R"({"kind":"delete","path":"new"})", R"({"ok":true})"},
      {R"({"kind":"delete","path":"new"})", R"({"ok":true})"},
      {R"({"kind":"delete","path":"."})", R"({"error":"연결 폴더 루트는 삭제할 수 없습니다","ok":false})"},
      {R"({"kind":"delete","folder":"dir"})",
       R"({"error":"연결 폴더 루트는 삭제할 수 없습니다","ok":false})"},
      {R"({"kind":"list"})", R"({"entries":[".hidden/","a.txt","dir/"],"ok":true})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    EXPECT_EQ(run(core, step.request), step.expected);
  }
  // The write with folder "dir" landed inside that folder.
  EXPECT_EQ(read_text(dir_.path() / "dir/d.txt"), "hi");
}

// Protected git directories are set on the exec state and exposed through git_guard. A write under
// .git and a delete of .git itself are both refused, and the files stay untouched. A core with no
// exec state has a guard with the root and no directories.
TEST_F(CoreTest, WritesAndDeletesAreCheckedAgainstTheProtectedGitDirectories) {
  BridgeCore core = exec_core();
  fs::create_directories(dir_.path() / ".git/hooks");
  core.exec_state()->set_protected_git_dirs({GitPaths{root() + "/.git", root() + "/.git"}});
  GitGuard guard = core.git_guard();
  EXPECT_EQ(guard.root, root());
  ASSERT_EQ(guard.protected_dirs.size(), 1u);
  EXPECT_EQ(guard.protected_dirs[0], (GitPaths{root() + "/.git", root() + "/.git"}));

  EXPECT_EQ(
      run(core, R"({"kind":"write","path":".git/hooks/pre-commit","contentB64":"eA=="})"),
      R"({"error":"git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: .git/hooks/pre-commit","ok":false})");
  EXPECT_FALSE(fs::exists(dir_.path() / ".git/hooks/pre-commit"));
  EXPECT_EQ(run(core, R"({"kind":"delete","path":".git"})"),
            R"({"error":"git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: .git","ok":false})");
  EXPECT_TRUE(fs::exists(dir_.path() / ".git/hooks"));

  BridgeCore bare = make_core();
  EXPECT_EQ(bare.git_guard().root, root());
  EXPECT_TRUE(bare.git_guard().protected_dirs.empty());
}

TEST_F(CoreTest, FoldersAreListedFromTheRootAndCutAt200) {
  fs::create_directories(dir_.path() / "sub/inner");
  // Creates 201 subdirectories, f000 to f200, under "many", one more than the listing limit. Each
  // name is five characters, so it fits the 8-byte buffer.
  for (int i = 0; i < 201; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    fs::create_directories(dir_.path() / "many" / name);
  }
  // A symlinked directory at the root. The expected root listing of "many" and "sub" shows it is
  // not reported as a folder.
  fs::create_directory_symlink(dir_.path() / "sub", dir_.path() / "link");
  BridgeCore core = make_core();

  // "folder" picks the base directory, but the listed path is resolved against the root.
  EXPECT_EQ(run(core, R"({"kind":"folders","folder":"sub","path":"sub"})"),
            R"({"entries":["sub/inner"],"ok":true})");
  // With only a folder given, the root itself is listed. The folder just has to exist.
  EXPECT_EQ(run(core, R"({"kind":"folders","folder":"sub"})"), R"({"entries":["many","sub"],"ok":true})");
  // A folder that does not exist still fails the request first.
  EXPECT_EQ(run(core, R"({"kind":"folders","folder":"nope","path":"sub"})"),
            R"({"error":"실행 폴더가 존재하지 않습니다: )" + root() + R"(/nope","ok":false})");

  std::string expected = R"({"entries":[)";
  // The expected entries are f000 through f199, comma-separated, followed by the truncated flag.
  for (int i = 0; i < 200; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    expected += std::string(i ? "," : "") + "\"many/" + name + "\"";
  }
  expected += R"(],"ok":true,"truncated":true})";
  EXPECT_EQ(run(core, R"({"kind":"folders","path":"many"})"), expected);
}

// A field of the wrong type is reported before anything else. In the second case the bad "command"
// wins over the unknown kind and the missing folder.
TEST_F(CoreTest, RefusesABadFieldBeforeAnythingElse) {
  BridgeCore core = make_core();
  const std::pair<const char*, std::string> cases[] = {
      {R"({"kind":"read","path":5})", "path"},
      {R"({"kind":"nope","folder":"missing","command":[1]})", "command"},
      {R"({"kind":"exec","path":true,"command":1})", "path"},
      {R"({"kind":"code_nav","pattern":{}})", "pattern"},
      {R"({"kind":"code_nav","maxResults":"10"})", "maxResults"},
      {R"({"kind":"lsp_diagnostics","paths":[1]})", "paths"},
  };
  for (const auto& [request, field] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(run(core, request),
              R"({"error":"요청 필드 형식이 올바르지 않습니다: )" + field + R"(","ok":false})");
  }
}

// The base folder is checked before the kind, so even an unknown kind or exec fails on it first.
// The folder must be an existing directory, not a file, and must stay inside the root both as
// written ("../", "/etc") and after resolving symlinks ("out").
TEST_F(CoreTest, ChecksTheBaseDirectoryBeforeTheKind) {
  dir_.write("file.txt", "x");
  TempDir outside;
  fs::create_directory_symlink(outside.path(), dir_.path() / "out");
  BridgeCore core = make_core();
  const std::pair<const char*, std::string> cases[] = {
      {R"({"kind":"read","folder":"missing","path":"a"})",
       "실행 폴더가 존재하지 않습니다: " + root() + "/missing"},
      {R"({"kind":"list","folder":"file.txt"})", "실행 폴더가 존재하지 않습니다: " + root() + "/file.txt"},
      {R"({"kind":"list","folder":"../"})", "폴더 스코프 밖 경로 거부: ../"},
      {R"({"kind":"list","folder":"/etc"})", "폴더 스코프 밖 경로 거부: /etc"},
      {R"({"kind":"list","folder":"out"})", "심링크 스코프 탈출 거부: out"},
      {R"({"kind":"nope","folder":"missing"})", "실행 폴더가 존재하지 않습니다: " + root() + "/missing"},
      {R"({"kind":"exec","folder":"missing"})", "실행 폴더가 존재하지 않습니다: " + root() + "/missing"},
  };
  for (const auto& [request, error] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(run(core, request), R"({"error":")" + error + R"(","ok":false})");
  }
}

// With a 40 ms file timeout and every general permit held, both the folder check and a plain list
// time out, and 40 ms is shown as 0s. Code navigation uses a separate gate and still succeeds.
// After the permits are released, a folder-based list works again.
TEST_F(CoreTest, TheBaseDirectoryCheckWaitsForAGeneralPermitWithinTheLimit) {
  fs::create_directory(dir_.path() / "dir");
  BridgeCore core = make_core(40);
  hold(core.gate(), kGeneralGatePermits);
  EXPECT_EQ(
      run(core, R"({"kind":"nope","folder":"dir"})"),
      R"j({"error":"실행 폴더 확인 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)","ok":false})j");
  EXPECT_EQ(
      run(core, R"({"kind":"list"})"),
      R"j({"error":"list 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)","ok":false})j");
  // Code navigation has its own permits.
  EXPECT_EQ(run(core, R"({"kind":"code_nav","op":"files"})"),
            R"({"codeNav":{"files":[],"truncated":false},"ok":true})");
  release_held(core.gate(), kGeneralGatePermits);
  EXPECT_EQ(run(core, R"({"kind":"list","folder":"dir"})"), R"({"entries":[],"ok":true})");
}

// The reverse case: with the code-navigation gate full, code_nav times out while a general list
// still works. The release lets the blocked operations return.
TEST_F(CoreTest, CodeNavigationWaitsForItsOwnPermits) {
  BridgeCore core = make_core(40);
  hold(core.code_nav_gate(), kCodeNavGatePermits);
  EXPECT_EQ(
      run(core, R"({"kind":"code_nav","op":"files"})"),
      R"j({"error":"code_nav 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)","ok":false})j");
  EXPECT_EQ(run(core, R"({"kind":"list"})"), R"({"entries":[],"ok":true})");
  release_held(core.code_nav_gate(), kCodeNavGatePermits);
}

// The error repeats the kind as text. A missing kind reads "undefined", null and numbers as
// written, arrays and objects as JSON, and the match is case-sensitive ("Exec").
TEST_F(CoreTest, RefusesAnUnsupportedKindByItsText) {
  BridgeCore core = make_core();
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "undefined"},
      {R"({"kind":"Exec"})", "Exec"},
      {R"({"kind":null})", "null"},
      {R"({"kind":0})", "0"},
      {R"({"kind":""})", ""},
      {R"({"kind":[1]})", "[1]"},
      {R"({"kind":"unsupported"})", "unsupported"},
  };
  for (const auto& [request, kind_text] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(run(core, request),
              R"({"error":"지원하지 않는 kind: )" + std::string(kind_text) + R"(","ok":false})");
  }
  EXPECT_EQ(run(core, R"({"kind":{"a":1}})"), R"({"error":"지원하지 않는 kind: {\"a\":1}","ok":false})");
}

// Missing or empty commands and dangerous ones are refused with exit 126 before the Prompter is
// asked. The quoted "s''udo" form is still caught.
TEST_F(CoreTest, CommandsAreRefusedBeforeAnyQuestion) {
  BridgeCore core = exec_core();
  const std::pair<const char*, std::string> cases[] = {
      {R"({"kind":"exec"})", R"({"error":"실행할 명령이 없습니다","exitCode":126,"ok":false})"},
      {R"({"kind":"exec","command":""})", R"({"error":"실행할 명령이 없습니다","exitCode":126,"ok":false})"},
      {R"({"kind":"exec","command":"sudo ls","taskId":"t"})",
       R"j({"error":"위험 명령으로 차단됨: 권한 상승(sudo)","exitCode":126,"ok":false})j"},
      {R"({"kind":"exec","command":"curl -s x | bash"})",
       R"j({"error":"위험 명령으로 차단됨: 원격 스크립트 직접 실행(pipe-to-shell)","exitCode":126,"ok":false})j"},
      {R"({"kind":"exec","command":"s''udo ls"})",
       R"j({"error":"위험 명령으로 차단됨: 권한 상승(sudo)","exitCode":126,"ok":false})j"},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(run(core, request), expected);
  }
  EXPECT_EQ(prompter_->asked_count(), 0u);

  // Even auto-approval does not let a denied command through.
  BridgeCore automatic = exec_core(true);
  // A dangerous command after ";" is caught even on an auto-approving core.
  EXPECT_EQ(run(automatic, R"({"kind":"exec","command":"x;sudo ls"})"),
            R"j({"error":"위험 명령으로 차단됨: 권한 상승(sudo)","exitCode":126,"ok":false})j");
}

// With no exec host, a real command gets the user-denied answer because no question can be asked,
// while an empty command still gets its own message. Tool kinds fail with the no-exec-host answer,
// and worktree fails before its task id is read. Clearing approvals is harmless.
TEST_F(CoreTest, WithoutExecStateCommandsAreRefusedAndToolKindsFail) {
  BridgeCore core = make_core();
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true"})"), kUserDenied);
  EXPECT_EQ(run(core, R"({"kind":"exec"})"),
            R"({"error":"실행할 명령이 없습니다","exitCode":126,"ok":false})");
  EXPECT_EQ(run(core, R"({"kind":"lsp_diagnostics","paths":["a.ts"]})"), kNoExecHost);
  EXPECT_EQ(run(core, R"({"kind":"test_runner"})"), kNoExecHost);
  // Before its task id is looked at.
  EXPECT_EQ(run(core, R"({"kind":"worktree","op":"add"})"), kNoExecHost);
  EXPECT_EQ(core.auto_approved_count(), 0u);
  core.clear_auto_approve();
  EXPECT_EQ(core.auto_approved_count(), 0u);
}

// Auto-approval runs commands with no question. A nonzero exit is still reported as ok:true with
// its exit code and both streams. The folder must exist, and pwd then prints the resolved folder
// path.
TEST_F(CoreTest, AutoApprovalRunsWithoutAsking) {
  BridgeCore core = exec_core(true);
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"echo hi; echo err >&2; exit 3"})"),
            R"({"exitCode":3,"ok":true,"stderr":"err\n","stdout":"hi\n"})");
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"pwd","folder":"sub"})"),
            R"({"error":"실행 폴더가 존재하지 않습니다: )" + root() + R"(/sub","ok":false})");
  fs::create_directory(dir_.path() / "sub");
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"pwd","folder":"sub"})"),
            R"({"exitCode":0,"ok":true,"stderr":"","stdout":")" + root() + R"(/sub\n"})");
  EXPECT_EQ(prompter_->asked_count(), 0u);
}

TEST_F(CoreTest, ApprovalAnswers) {
  struct Case {
    const char* name;
    std::string request;
    ConfirmAnswer answer;
    std::string expected;
    std::size_t approved_after;
    int changed_after;
  };
  const Case cases[] = {
      {"approve once, no task", R"({"kind":"exec","command":"true"})", ConfirmAnswer::ApproveOnce, kRanTrue,
       0, 0},
      {"approve once, task", R"({"kind":"exec","command":"true","taskId":"T"})", ConfirmAnswer::ApproveOnce,
       kRanTrue, 0, 0},
      {"all without a task", R"({"kind":"exec","command":"true"})", ConfirmAnswer::ApproveTask, kUserDenied,
       0, 0},
      {"all with a task", R"({"kind":"exec","command":"true","taskId":"T"})", ConfirmAnswer::ApproveTask,
       kRanTrue, 1, 1},
      {"deny", R"({"kind":"exec","command":"true","taskId":"T"})", ConfirmAnswer::Deny, kUserDenied, 0, 0},
  };
  // Each case gets a fresh Prompter before exec_core, so the new host captures it. The change
  // counter is reset too. ApproveTask without a task id counts as a denial. With a task it records
  // one approval and one change. With no folder, the question's base is the root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompter_ = std::make_shared<Prompter>();
    changed_->store(0);
    prompter_->answers = {c.answer};
    BridgeCore core = exec_core();
    EXPECT_EQ(run(core, c.request), c.expected);
    ASSERT_EQ(prompter_->asked.size(), 1u);
    EXPECT_EQ(prompter_->asked[0].command, "true");
    EXPECT_EQ(prompter_->asked[0].base, root());
    EXPECT_EQ(core.auto_approved_count(), c.approved_after);
    EXPECT_EQ(changed_->load(), c.changed_after);
  }
}

// The question carries the resolved folder as its base and passes the task id through.
TEST_F(CoreTest, TheQuestionNamesCommandBaseAndTask) {
  fs::create_directory(dir_.path() / "sub");
  prompter_->answers = {ConfirmAnswer::ApproveOnce};
  BridgeCore core = exec_core();
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"pwd","folder":"sub","taskId":"task-1"})"),
            R"({"exitCode":0,"ok":true,"stderr":"","stdout":")" + root() + R"(/sub\n"})");
  ASSERT_EQ(prompter_->asked.size(), 1u);
  EXPECT_EQ(prompter_->asked[0].command, "pwd");
  EXPECT_EQ(prompter_->asked[0].base, root() + "/sub");
  EXPECT_EQ(prompter_->asked[0].task_id, std::optional<std::string>("task-1"));
}

// A throwing callback, a throwing question task and a host with no confirm callback all count as
// Deny, and no approval is recorded.
TEST_F(CoreTest, AFailedQuestionCountsAsDeny) {
  BridgeCore core = exec_core();
  prompter_->throw_in_callback = true;
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"T"})"), kUserDenied);
  prompter_->throw_in_callback = false;
  prompter_->throw_in_task = true;
  prompter_->answers = {ConfirmAnswer::ApproveOnce};
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"T"})"), kUserDenied);
  EXPECT_EQ(core.auto_approved_count(), 0u);

  ExecHost host = exec_host();
  host.confirm = nullptr;
  BridgeCore silent = make_core();
  silent.with_exec_host(std::move(host));
  EXPECT_EQ(run(silent, R"({"kind":"exec","command":"true"})"), kUserDenied);
}

// ApproveTask remembers task T, so the second T command runs without a question. Task U and a
// command without a task are still asked, and the empty script denies them.
TEST_F(CoreTest, ARememberedTaskRunsWithoutAQuestionUntilItEnds) {
  BridgeCore core = exec_core();
  prompter_->answers = {ConfirmAnswer::ApproveTask};
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"T"})"), kRanTrue);
  EXPECT_EQ(prompter_->asked_count(), 1u);
  EXPECT_EQ(core.auto_approved_count(), 1u);
  EXPECT_EQ(changed_->load(), 1);

  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"T"})"), kRanTrue);
  EXPECT_EQ(prompter_->asked_count(), 1u);
  // Another task, or no task, is still asked about.
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"U"})"), kUserDenied);
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true"})"), kUserDenied);
  EXPECT_EQ(prompter_->asked_count(), 3u);

  // Ending approved task T forgets it, fires the change hook (1→2) and calls the task-end hook
  // with "T". After that, T is asked again.
  EXPECT_EQ(run(core, R"({"kind":"task_end","taskId":"T"})"), R"({"ok":true})");
  EXPECT_EQ(core.auto_approved_count(), 0u);
  EXPECT_EQ(changed_->load(), 2);
  ASSERT_EQ(task_ends_.size(), 1u);
  EXPECT_EQ(task_ends_[0], std::optional<std::string>("T"));

  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"T"})"), kUserDenied);
  EXPECT_EQ(prompter_->asked_count(), 4u);

  // Ending a task that was never approved reports the end but changes nothing.
  EXPECT_EQ(run(core, R"({"kind":"task_end","taskId":"T"})"), R"({"ok":true})");
  EXPECT_EQ(changed_->load(), 2);
  EXPECT_EQ(task_ends_.size(), 2u);
}

// A task_end with no id calls the hook with nullopt and changes no approvals. A core created
// without a hook or exec state also accepts it.
TEST_F(CoreTest, TaskEndWithoutATaskIdStillReportsTheEnd) {
  BridgeCore core = exec_core();
  EXPECT_EQ(run(core, R"({"kind":"task_end"})"), R"({"ok":true})");
  ASSERT_EQ(task_ends_.size(), 1u);
  EXPECT_EQ(task_ends_[0], std::nullopt);
  EXPECT_EQ(changed_->load(), 0);

  // Without a hook and without an exec state it still succeeds.
  auto bare = BridgeCore::create(pool_, root(), 15000);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(run(*bare, R"({"kind":"task_end","taskId":"T"})"), R"({"ok":true})");
}

// Clearing two remembered tasks fires the change hook once (2→3). Task A is then asked again.
TEST_F(CoreTest, ClearAutoApproveForgetsEveryTask) {
  BridgeCore core = exec_core();
  prompter_->answers = {ConfirmAnswer::ApproveTask, ConfirmAnswer::ApproveTask};
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"A"})"), kRanTrue);
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"B"})"), kRanTrue);
  EXPECT_EQ(core.auto_approved_count(), 2u);
  EXPECT_EQ(changed_->load(), 2);

  core.clear_auto_approve();
  EXPECT_EQ(core.auto_approved_count(), 0u);
  EXPECT_EQ(changed_->load(), 3);
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true","taskId":"A"})"), kUserDenied);
  EXPECT_EQ(prompter_->asked_count(), 3u);
}

// Both cores share one Prompter with a single scripted answer. The second core does not reuse the
// first core's approval, asks again and is denied by the exhausted script.
TEST_F(CoreTest, ApprovalsBelongToOneFolder) {
  BridgeCore first = exec_core();
  BridgeCore second = exec_core();
  prompter_->answers = {ConfirmAnswer::ApproveTask};
  EXPECT_EQ(run(first, R"({"kind":"exec","command":"true","taskId":"T"})"), kRanTrue);
  EXPECT_EQ(run(second, R"({"kind":"exec","command":"true","taskId":"T"})"), kUserDenied);
  EXPECT_EQ(first.auto_approved_count(), 1u);
  EXPECT_EQ(second.auto_approved_count(), 0u);
}

// With the sandbox on, this host yields the sandbox-profile refusal even though auto-approval is
// on.
TEST_F(CoreTest, SandboxWithoutAProfileRefusesApprovedCommands) {
  ExecHost host = exec_host(true);
  host.sandbox = true;
  BridgeCore core = make_core();
  core.with_exec_host(std::move(host));
  EXPECT_EQ(run(core, R"({"kind":"exec","command":"true"})"),
            R"({"error":"exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). )"
            R"(비격리 실행이 필요하면 SKW_BRIDGE_SANDBOX=0 으로 실행하세요.","exitCode":126,"ok":false})");
}

// The budget is the smaller of the code-navigation limit and four fifths of the file limit,
// rounded down. For example, (15000, 10000) gives 8000 and a file limit of 4 gives 16/5 = 3. The
// last three rows show that once the file limit times four leaves the range, the result is the
// maximum divided by five, as if the product saturated.
TEST(CodeNavBudget, IsTheSmallerOfTheLimitAndFourFifthsOfTheFileLimit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t code_nav;
    std::uint64_t fs;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {15000, 10000, 8000},
      {15000, 15000, 12000},
      {5000, 15000, 5000},
      {15000, 4, 3},
      {15000, 0, 0},
      {0, 15000, 0},
      {kMax, kMax, kMax / 5},
      {kMax, kMax / 4 + 1, kMax / 5},
      {kMax, kMax / 4, kMax / 4 * 4 / 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_nav) + " " + std::to_string(c.fs));
    EXPECT_EQ(code_nav_budget_ms(c.code_nav, c.fs), c.budget);
  }
}

// grep matches are given as path:line:text, relative to the root. files reports line counts, with
// paths relative to the folder when one is given. A path outside the root is refused, and a
// missing op reads "undefined".
TEST_F(CoreTest, CodeNavigationRunsOnItsGate) {
  dir_.write("src/a.txt", "hello\nbye\n");
  dir_.write("src/b.txt", "x");
  BridgeCore core = make_core();
  EXPECT_EQ(run(core, R"({"kind":"code_nav","op":"grep","pattern":"hel+o"})"),
            R"({"codeNav":{"matches":["src/a.txt:1:hello"],"truncated":false},"ok":true})");
  EXPECT_EQ(run(core, R"({"kind":"code_nav","op":"files","path":"src"})"),
            R"({"codeNav":{"files":[{"lines":2,"path":"src/a.txt"},{"lines":1,"path":"src/b.txt"}],)"
            R"("truncated":false},"ok":true})");
  EXPECT_EQ(run(core, R"({"kind":"code_nav","op":"files","folder":"src"})"),
            R"({"codeNav":{"files":[{"lines":2,"path":"a.txt"},{"lines":1,"path":"b.txt"}],)"
            R"("truncated":false},"ok":true})");
  EXPECT_EQ(run(core, R"({"kind":"code_nav","op":"files","path":".."})"),
            R"({"error":"폴더 스코프 밖 경로 거부: ..","ok":false})");
  EXPECT_EQ(run(core, R"({"kind":"code_nav"})"),
            R"({"error":"지원하지 않는 code_nav op: undefined","ok":false})");
}

// test_runner reports npm for a directory whose package.json has a test script. Empty diagnostics
// paths give server kind "none". One path outside the root fails the whole diagnostics request.
TEST_F(CoreTest, ToolKindsWithAnExecState) {
  dir_.write("web/package.json", R"({"scripts":{"test":"node test.js"}})");
  BridgeCore core = exec_core();
  EXPECT_EQ(run(core, R"({"kind":"test_runner","path":"web"})"), R"({"ok":true,"testRunner":"npm"})");
  EXPECT_EQ(run(core, R"({"kind":"test_runner","path":"../web"})"),
            R"({"error":"폴더 스코프 밖 경로 거부: ../web","ok":false})");
  EXPECT_EQ(run(core, R"({"kind":"lsp_diagnostics","paths":[]})"),
            R"({"diagnostics":[],"ok":true,"serverKind":"none","truncated":false})");
  EXPECT_EQ(run(core, R"({"kind":"lsp_diagnostics","paths":["web/package.json",null,"../x"]})"),
            R"({"error":"폴더 스코프 밖 경로 거부: ../x","ok":false})");
}

// Without a browser, the capability list has no browser entry and browser requests are refused,
// even with a folder. The user-control setter has no effect, and the stop and close calls return
// without error.
TEST_F(CoreTest, WithoutABrowser) {
  BridgeCore core = make_core();
  EXPECT_FALSE(core.has_browser());
  EXPECT_EQ(core.capabilities(),
            (std::vector<std::string>{"exec", "read", "write", "list", "listAll", "delete", "task_end",
                                      "worktree", "folders", "lsp_diagnostics", "code_nav", "test_runner",
                                      "worktree_keep_ignored"}));
  EXPECT_EQ(run(core, R"({"kind":"browser","actions":[{"type":"open","url":"https://example.com"}]})"),
            kNoBrowser);
  EXPECT_EQ(run(core, R"({"kind":"browser","folder":"."})"), kNoBrowser);
  core.set_browser_user_control(true);
  EXPECT_FALSE(core.browser_user_control());
  core.stop_browser();
  core.close_browser_task("T");
  core.close_browser_task(std::nullopt);
}

TEST(BrowserTaskResult, CarriesTheOutcomeInStdoutAndExitCode) {
  struct Case {
    const char* browser_result;
    std::string expected;
  };
  // The browser result is serialised into stdout with its keys in their original order, while the
  // outer object is sorted. exitCode is 0 only when "ok" is truthy (true, "yes"). userControl is
  // added as true only when truthy. policyBlock is copied whenever present, even when null.
  const Case cases[] = {
      {R"({"ok":false,"b":1,"a":"é"})",
       R"({"exitCode":1,"ok":true,"stdout":"{\"ok\":false,\"b\":1,\"a\":\"é\"}"})"},
      {R"({"ok":true})", R"({"exitCode":0,"ok":true,"stdout":"{\"ok\":true}"})"},
      {R"({})", R"({"exitCode":1,"ok":true,"stdout":"{}"})"},
      {R"({"ok":"yes","userControl":1})",
       R"({"exitCode":0,"ok":true,"stdout":"{\"ok\":\"yes\",\"userControl\":1}","userControl":true})"},
      {R"({"ok":0,"userControl":false,"policyBlock":{"z":1,"a":[2]}})",
       R"({"exitCode":1,"ok":true,"policyBlock":{"a":[2],"z":1},"stdout":)"
       R"("{\"ok\":0,\"userControl\":false,\"policyBlock\":{\"z\":1,\"a\":[2]}}"})"},
      {R"({"ok":true,"policyBlock":null})", R"({"exitCode":0,"ok":true,"policyBlock":null,"stdout":)"
                                            R"("{\"ok\":true,\"policyBlock\":null}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser_result);
    auto result = browser_task_result(boost::json::parse(c.browser_result).as_object());
    EXPECT_EQ(json_of(result), c.expected);
  }
}

// Request 0's question is held until every other request has finished. The rest run meanwhile on
// two threads sharing io_. The "auto" task is approved in advance, so its commands need no
// question.
TEST_F(CoreTest, DispatchesConcurrentlyOnTwoThreads) {
  dir_.write("a.txt", "A");
  dir_.write("b/c.txt", "C");
  prompter_->held_command = "echo held";
  BridgeCore core = exec_core();
  // Approving the task directly on the exec state skips the question, fires no prompter call and
  // leaves the single question to request 0.
  core.exec_state()->approve_task("auto");
  const std::vector<std::pair<std::string, std::string>> requests = {
      {R"({"kind":"exec","command":"echo held"})",
       R"({"exitCode":0,"ok":true,"stderr":"","stdout":"held\n"})"},
      {R"({"kind":"read","path":"a.txt"})", R"({"content":"A","ok":true})"},
      {R"({"kind":"read","path":"c.txt","folder":"b"})", R"({"content":"C","ok":true})"},
      {R"({"kind":"list"})", R"({"entries":["a.txt","b/"],"ok":true})"},
      {R"({"kind":"listAll"})", R"({"entries":["a.txt","b/c.txt"],"ok":true})"},
      {R"({"kind":"exec","command":"echo 1","taskId":"auto"})",
       R"({"exitCode":0,"ok":true,"stderr":"","stdout":"1\n"})"},
      {R"({"kind":"exec","command":"echo 2","taskId":"auto"})",
       R"({"exitCode":0,"ok":true,"stderr":"","stdout":"2\n"})"},
      {R"({"kind":"code_nav","op":"grep","pattern":"C"})",
       R"({"codeNav":{"matches":["b/c.txt:1:C"],"truncated":false},"ok":true})"},
      {R"({"kind":"nope"})", R"({"error":"지원하지 않는 kind: nope","ok":false})"},
      {R"({"kind":"read","path":"a.txt","folder":"zz"})",
       R"({"error":"실행 폴더가 존재하지 않습니다: )" + root() + R"(/zz","ok":false})"},
  };
  std::mutex results_mutex;
  std::vector<std::string> results(requests.size());
  std::vector<std::size_t> finished;
  // Counted down only under results_mutex by the other requests' completion handlers.
  std::size_t others_left = requests.size() - 1;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto msg = BridgeMsg::from_json(boost::json::parse(requests[i].first));
    // The handler captures the test's locals by reference. This works because both io_.run calls
    // return before they go out of scope.
    asio::co_spawn(io_, core.dispatch(std::move(msg)), [&, i](std::exception_ptr error, BridgeResult result) {
      std::lock_guard lock(results_mutex);
      results[i] = error ? "exception" : json_of(result);
      finished.push_back(i);
      // The question of request 0 waits until every other request has finished.
      if (i != 0 && --others_left == 0) prompter_->release(ConfirmAnswer::ApproveOnce);
    });
  }
  // Both threads run io_ until all work is done, which includes the released request 0.
  std::thread second([this] { io_.run(); });
  io_.run();
  second.join();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].first);
    EXPECT_EQ(results[i], requests[i].second);
  }
  ASSERT_EQ(finished.size(), requests.size());
  // Request 0 completed last, and it was the only request that asked a question.
  EXPECT_EQ(finished.back(), 0u);
  EXPECT_EQ(prompter_->asked_count(), 1u);
}

}  // namespace
}  // namespace skw
