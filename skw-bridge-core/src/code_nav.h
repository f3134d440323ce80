#pragma once
// The "code_nav" request: list the text files below a directory ("files") or find the lines that
// match an ECMAScript regular expression ("grep"), inside the helper, without running a command.
// Every function here blocks: the dispatcher runs them on the folder's code-navigation gate.

#include "skw-bridge-core/src/msg.h"
#include "skw-bridge-core/src/tool_output.h"

#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

inline constexpr std::size_t kWalkFileLimit = 4000;
inline constexpr std::uint64_t kReadableFileBytes = 524'288;
inline constexpr std::size_t kBinaryProbeBytes = 8192;
inline constexpr std::size_t kMaxPatternChars = 500;
inline constexpr std::size_t kMaxGrepResults = 400;
inline constexpr std::size_t kMaxMatchesPerFile = 20;
inline constexpr std::size_t kMaxLineChars = 300;

inline constexpr std::string_view kUnsupportedOpText = "지원하지 않는 code_nav op: ";
inline constexpr std::string_view kPatternRequiredText = "pattern 이 필요합니다";
inline constexpr std::string_view kPatternTooLongText = "pattern 이 너무 깁니다 (500자 이하)";
inline constexpr std::string_view kRegexTooDeepText =
    "정규식 판정이 너무 깊어 중단했습니다 (역추적 한도 초과) — 패턴을 단순하게 바꾸세요";

// Names that are never entered or listed, whatever their kind (exact, case-sensitive).
inline constexpr std::array<std::string_view, 10> kSkippedNames = {
    ".git", "dist", "venv", "build", ".next", ".venv", "coverage", ".skarrow", "__pycache__", "node_modules"};

[[nodiscard]] bool is_skipped_name(std::string_view name);

// Answers true when a search should end early (its deadline has passed).
using StopTest = std::function<bool()>;

// The files of a walk, relative to the base directory and in UTF-16 order, whether the walk was
// cut short, and how many names were hidden because they look like secrets.
struct Walk {
  std::vector<std::string> files;
  bool truncated = false;
  std::uint64_t skipped = 0;
};

// The regular files at or below `target` (a path inside `base`), at most 4000. Links inside the
// tree are never followed; skipped names and secret-looking names are not entered or listed.
// A missing target gives an empty walk.
[[nodiscard]] Walk walk_files(std::string_view base, std::string_view target, const StopTest& stop);

// A text file's content: nothing when it cannot be read, is not a regular file, is larger than
// 512 KiB or has a NUL among its first 8192 bytes; invalid UTF-8 is replaced by U+FFFD.
[[nodiscard]] std::optional<std::string> read_text(const std::string& path);

namespace code_nav {

using Clock = std::chrono::steady_clock;

struct Options {
  // Find candidate lines by searching the file's bytes for the pattern's required literals, and
  // run the regular expression only on those. Off: every line is converted and tested.
  bool prefilter = true;
  // Overrides the grep limit from the request when not zero; measurements raise it so that a
  // search covers a whole tree (the 20 matches per file still apply).
  std::size_t result_limit = 0;
};

// Runs the request's op ("grep" or "files") on `target`, which the caller has already resolved
// inside `base`. The search stops, keeping what it found and setting truncated, once `deadline`
// has passed or `stop` (optional, e.g. an abandon flag) answers true.
[[nodiscard]] tl::expected<CodeNavResult, std::string> run(std::string_view base, std::string_view target,
                                                           const BridgeMsg& msg,
                                                           std::optional<Clock::time_point> deadline,
                                                           const StopTest& stop = {}, Options options = {});

// The grep limit: the ceiling of a positive finite `max_results`, at most 400; else 400.
[[nodiscard]] std::size_t grep_limit(std::optional<double> max_results);

}  // namespace code_nav

}  // namespace skw
