/*
 * Finds the search path for a folder's commands once and caches it in the folder's path slot. The
 * slot's one-token channel acts as an asynchronous lock, so concurrent callers wait while one
 * discovery runs and then read its cached result. A discovery first asks a login shell for its
 * PATH and merges it with the helper's PATH and fixed fallback directories. It then asks mise for
 * its bin paths, under the sandbox when one is set, and puts those entries first. The slot's mutex
 * guards only the cache and the channel pointer and is never held across an await.
 */
#include "skw-bridge-core/src/exec_path.h"

#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/node_path.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace skw {

namespace asio = boost::asio;

namespace detail {

// The lock is a channel with room for one token: holding it means having sent the token; a second
// sender waits until the holder takes the token back out.
struct PathSlot {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::mutex mutex;
  std::optional<std::string> cached;
  // Created with room for one token, shared by every later caller whatever its executor; a
  // concurrent channel may be used from several threads.
  std::shared_ptr<Channel> channel;  // made by the first caller, on its executor
};

std::shared_ptr<PathSlot> make_path_slot() { return std::make_shared<PathSlot>(); }

}  // namespace detail

namespace {

using detail::PathSlot;

// Holds the slot's lock until destroyed.
class SlotLock {
 public:
  explicit SlotLock(std::shared_ptr<PathSlot::Channel> channel) : channel_(std::move(channel)) {}
  SlotLock(SlotLock&& other) noexcept = default;
  SlotLock& operator=(SlotLock&&) = delete;
  ~SlotLock() {
    // Taking the token back frees the room for the next waiting sender. A moved-from lock holds no
    // channel and releases nothing.
    if (channel_) channel_->try_receive([](boost::system::error_code) {});
  }

 private:
  std::shared_ptr<PathSlot::Channel> channel_;
};

asio::awaitable<SlotLock> lock_slot(PathSlot& slot) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<PathSlot::Channel> channel;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.channel) slot.channel = std::make_shared<PathSlot::Channel>(executor, 1);
    channel = slot.channel;
  }
  // The first send finds the channel empty and completes at once; any later send waits until the
  // holder's `SlotLock` is destroyed.
  co_await channel->async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return SlotLock(std::move(channel));
}

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
void split_into(std::string_view text, char separator, std::vector<std::string_view>& out) {
  while (true) {
    auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// Appends the absolute entries of `entries` that `out` does not hold yet.
void add_absolute(const std::vector<std::string_view>& entries, std::vector<std::string>& out) {
  for (auto entry : entries)
    if (entry.starts_with('/') && std::ranges::find(out, entry) == out.end()) out.emplace_back(entry);
}

std::string under_home(std::string_view home, std::string_view relative) {
  // Without a home the relative path stays relative, so `add_absolute` later drops it from the
  // search path.
  if (home.empty()) return node_path::normalize(relative);
  return node_path::join({home, relative});
}

// Runs one probe; its standard output when it exited with code 0.
asio::awaitable<std::optional<std::string>> probe(Invocation invocation, std::string cwd, EnvMap env) {
  ProcSpec spec;
  spec.program = std::move(invocation.program);
  spec.args = std::move(invocation.args);
  spec.cwd = std::move(cwd);
  spec.env = std::move(env);
  spec.time_limit_ms = kPathProbeTimeoutMs;
  spec.output_cap = kProcOutputCap;
  // Only standard output is captured; a probe that waits for input sees end of file.
  spec.stdin_null = true;
  spec.stderr_null = true;
  ProcOutput output = co_await run(std::move(spec));
  auto* exited = std::get_if<proc_end::Exited>(&output.end);
  // A non-zero exit, a time-out, the output cap or a failed start all count as no answer.
  if (!exited || exited->code != 0) co_return std::nullopt;
  co_return std::move(output.stdout_text);
}

// `mise bin-paths`, under the sandbox program when the tool sandbox has a profile.
Invocation manager_invocation(const ToolSandbox& sandbox, const std::string& sandbox_program) {
  // When the sandbox is off, "mise" is found through the PATH of the probe's environment. The
  // caller returns early when the profile is missing, so the empty profile of that state never
  // reaches the sandbox program.
  if (sandbox.state == ToolSandbox::State::Off) return {"mise", {"bin-paths"}};
  return {sandbox_program, {"-p", sandbox.profile, "mise", "bin-paths"}};
}

}  // namespace

std::string merge_search_path(std::string_view login, std::string_view base, std::string_view home,
                              std::optional<std::string_view> manager) {
  // The trimmed texts are kept in locals because `candidates` and `lines` hold views into them
  // until the entries are copied out.
  std::string trimmed_login = js_trim(login);
  std::vector<std::string_view> candidates;
  split_into(trimmed_login, ':', candidates);
  split_into(base, ':', candidates);
  std::string local_bin = under_home(home, ".local/bin");
  std::string shims = under_home(home, ".local/share/mise/shims");
  // Fixed fallbacks come after the login and helper entries. "/opt/homebrew/bin" is always
  // absolute, so the joined result is never empty.
  candidates.insert(candidates.end(), {"/opt/homebrew/bin", "/usr/local/bin", local_bin, shims});

  std::vector<std::string> entries;
  std::string trimmed_manager;
  if (manager) {
    trimmed_manager = js_trim(*manager);
    std::vector<std::string_view> lines;
    split_into(trimmed_manager, '\n', lines);
    std::vector<std::string_view> managed;
    // Each output line may itself hold several colon-separated entries.
    for (auto line : lines) split_into(line, ':', managed);
    // Manager entries go first: manager "/m/bin\n/n/bin", login "/usr/bin" and base
    // "/bin:/usr/bin" give "/m/bin:/n/bin:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin" followed
    // by the two home entries.
    add_absolute(managed, entries);
  }
  add_absolute(candidates, entries);

  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

asio::awaitable<std::string> discover_search_path(std::shared_ptr<const ExecState> state,
                                                  std::optional<std::string> cwd) {
  const ExecHost& host = state->host();
  std::string base(env_value(host.env, "PATH").value_or(""));
  auto shell_value = env_value(host.env, "SHELL");
  // An unset or empty SHELL falls back to "/bin/zsh".
  std::string shell = shell_value && !shell_value->empty() ? std::string(*shell_value) : "/bin/zsh";

  Invocation login_run;
  login_run.program = std::move(shell);
  login_run.args = {std::string("-lc"), std::string("echo -n \"$PATH\"")};
  // The login probe runs in the home directory with only the absolute entries of the helper's
  // PATH, plus the version-manager and shell start-up variables the login files may read.
  auto login = co_await probe(std::move(login_run), host.home,
                              build_exec_env(host.env, absolute_search_path(base), kToolEnvNames));
  // Serves as the result whenever the mise probe is skipped or gives no answer.
  std::string merged = merge_search_path(login.value_or(""), base, host.home, std::nullopt);

  ToolSandbox sandbox = state->tool_sandbox();
  // A sandbox that is on without a tool profile skips mise, so mise never runs unconfined.
  if (sandbox.state == ToolSandbox::State::Missing) co_return merged;
  Invocation manager_run = manager_invocation(sandbox, host.sandbox_program);
  // The merged path is the probe's PATH so mise can be found in the login shell's directories; it
  // runs in the caller's directory, or in home when none was given.
  auto manager = co_await probe(std::move(manager_run), cwd.value_or(host.home),
                                build_exec_env(host.env, merged, kToolEnvNames));
  if (!manager) co_return merged;
  co_return merge_search_path(login.value_or(""), base, host.home, *manager);
}

asio::awaitable<std::string> exec_path(std::shared_ptr<ExecState> state, std::optional<std::string> cwd) {
  PathSlot& slot = state->path_slot();
  // The lock is held for the whole discovery and released when `held` is destroyed at any
  // `co_return`.
  SlotLock held = co_await lock_slot(slot);
  {
    std::lock_guard lock(slot.mutex);
    // A cached path is returned whatever `cwd` this caller gave; the first discovery's directory
    // decides the mise probe for all.
    if (slot.cached) co_return *slot.cached;
  }
  std::string path = co_await discover_search_path(state, std::move(cwd));
  if (!path.empty()) {
    std::lock_guard lock(slot.mutex);
    slot.cached = path;
  }
  co_return path;
}

}  // namespace skw
