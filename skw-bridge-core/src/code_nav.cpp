/*
 * Walks a directory tree and either lists or searches its text files for the code_nav request.
 * walk_files collects regular files depth-first with an explicit stack, passing over links,
 * skipped names and secret-looking names, then sorts them by UTF-16 units. run hands that walk
 * either to list_files, which counts lines, or to Grep, which reads each file through read_text
 * and tests candidate lines. One StopTest built in run is polled throughout; every cut-short path
 * keeps its results and sets truncated.
 */
#include "skw-bridge-core/src/code_nav.h"

#include "skw-bridge-core/src/glob.h"
#include "skw-bridge-core/src/js_regex.h"
#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/line_prefilter.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-platform/src/utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace skw {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class EntryKind { file, directory, symlink, other };

struct DirEntry {
  std::string name;  // the file system's bytes, converted lossily as a script runtime does
  EntryKind kind = EntryKind::other;
};

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// The entries of a directory sorted by the bytes of their names; nothing when it cannot be read.
std::optional<std::vector<DirEntry>> list_sorted(const std::string& directory) {
  // DirCloser closes the stream on every return, including the read-error exit.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return std::nullopt;
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first; a nonzero
    // errno after a null discards the partial listing.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    std::string_view raw(item->d_name);
    if (raw == "." || raw == "..") continue;
    DirEntry entry{utf::lossy_utf8(raw), EntryKind::other};
    switch (item->d_type) {
      case DT_REG:
        entry.kind = EntryKind::file;
        break;
      case DT_DIR:
        entry.kind = EntryKind::directory;
        break;
      case DT_LNK:
        entry.kind = EntryKind::symlink;
        break;
      // When d_type is unknown, fstatat with AT_SYMLINK_NOFOLLOW classifies the entry itself, so a
      // link is still a symlink; a failed stat leaves it as other.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.kind = kind_of(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string last_component(std::string_view path) { return node_path::basename(path); }

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Sorts UTF-8 texts by their UTF-16 code units (the order of script string comparison), stably.
void sort_utf16(std::vector<std::string>& texts) {
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  keys.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) keys.emplace_back(utf::utf8_to_utf16(texts[i]), i);
  // UTF-16 order can differ from byte order: characters above U+FFFF become surrogates below
  // U+E000, so they sort before U+E000 to U+FFFF here but after them in UTF-8.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(texts.size());
  for (const auto& key : keys) sorted.push_back(std::move(texts[key.second]));
  texts = std::move(sorted);
}

// Appends the UTF-16 form of valid UTF-8 text.
void to_units(std::string_view text, std::u16string& out) {
  out.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
    } else {
      utf::append_utf16(out, utf::decode_utf8(text, pos));
    }
  }
}

// The length of the text's leading run of ASCII bytes, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The mask holds the high bit of each of the eight bytes, so a nonzero result means a
    // non-ASCII byte in this word. The byte loop then finds its exact position: for 10 ASCII bytes
    // followed by "é", the word loop passes 8 and the byte loop stops at 10.
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::uint64_t line_count(const std::optional<std::string>& text) {
  // A final line without a feed still counts: "a\nb" gives 1 feed + 1 = 2, "a\nb\n" gives 2, and
  // an empty or unreadable file gives 0.
  if (!text || text->empty()) return 0;
  auto feeds = static_cast<std::uint64_t>(std::count(text->begin(), text->end(), '\n'));
  return text->back() == '\n' ? feeds : feeds + 1;
}

// The text reported for a matching line: without its carriage return, cut to 300 UTF-16 units
// plus "…" when it has more than 300 characters.
std::string reported_text(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A line of at most 300 bytes cannot have more than 300 characters, so the scalar count is only
  // taken for longer lines.
  if (line.size() <= kMaxLineChars || utf::scalar_count(line) <= kMaxLineChars) return std::string(line);
  return utf16_prefix(line, kMaxLineChars) + "…";
}

// Holds references to what run owns for the search; it is built and called in one expression, so
// none of them outlive it.
struct Grep {
  const std::string& base;
  const Walk& walk;
  const JsRegex& re;
  const std::optional<Glob>& glob;
  std::size_t limit;
  const StopTest& stop;
  bool prefilter;

  tl::expected<CodeNavResult, std::string> operator()() const {
    CodeNavResult::Grep out;
    out.truncated = walk.truncated;
    out.skipped = walk.skipped;
    LinePrefilter lines(re.required_literals(), prefilter);
    std::u16string units;
    const regex::StopTest engine_stop = [this] { return stop(); };
    bool stopped = false;
    for (const auto& rel : walk.files) {
      // Checked before each file, so truncated is set only while at least this file is left
      // unread.
      if (out.matches.size() >= limit || stop()) {
        out.truncated = true;
        break;
      }
      if (glob && !glob->is_match(glob->basename_only() ? last_component(rel) : rel)) continue;
      auto text = read_text(join(base, rel));
      if (!text) continue;
      std::string_view all(*text);
      lines.reset(all);
      std::size_t in_file = 0;
      std::size_t counted = 0;  // line feeds before `counted` are in `line_no`
      std::size_t line_no = 1;
      for (std::size_t from = 0;;) {
        std::size_t start = lines.next_line(from);
        if (start == npos) break;
        line_no += static_cast<std::size_t>(std::count(all.begin() + counted, all.begin() + start, '\n'));
        counted = start;
        if (stop()) {
          out.truncated = stopped = true;
          break;
        }
        std::size_t end = all.find('\n', start);
        const bool more = end != npos;
        if (!more) end = all.size();
        std::string_view line = all.substr(start, end - start);
        to_units(line, units);
        // When the prefilter asks for it, the line's units are checked for the required literals
        // before the regex runs, and a line without them is passed over.
        if (lines.needs_unit_check() && !re.required_literals().may_match(units)) {
          if (!more) break;
          from = end + 1;
          continue;
        }
        switch (re.test(units, engine_stop)) {
          case regex::Outcome::too_deep:
            // A pattern that exceeds the engine's depth ends the whole request with an error,
            // discarding the matches found so far.
            return tl::unexpected(std::string(kRegexTooDeepText));
          case regex::Outcome::stopped:
            out.truncated = stopped = true;
            break;
          case regex::Outcome::found:
            out.matches.push_back(rel + ":" + std::to_string(line_no) + ":" + reported_text(line));
            ++in_file;
            break;
          case regex::Outcome::not_found:
            break;
        }
        if (stopped) break;
        // After 20 matches in one file or the global limit, the file is left. truncated is set
        // only if text remains after this line, so a twentieth match on the last line does not
        // count as cut short.
        if (out.matches.size() >= limit || in_file == kMaxMatchesPerFile) {
          out.truncated = out.truncated || more;
          break;
        }
        if (!more) break;
        from = end + 1;
      }
      if (stopped) break;
    }
    return CodeNavResult{std::move(out)};
  }
};

// Each file is stat'ed again, following links, so one that vanished since the walk is dropped; one
// that read_text refuses is listed with 0 lines.
CodeNavResult list_files(const std::string& base, const Walk& walk, const StopTest& stop) {
  CodeNavResult::Files out;
  out.truncated = walk.truncated;
  out.skipped = walk.skipped;
  for (const auto& rel : walk.files) {
    if (stop()) {
      out.truncated = true;
      break;
    }
    std::string full = join(base, rel);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) continue;
    out.files.push_back({rel, line_count(read_text(full))});
  }
  return CodeNavResult{std::move(out)};
}

}  // namespace

bool is_skipped_name(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

Walk walk_files(std::string_view base_view, std::string_view target_view, const StopTest& stop) {
  Walk walk;
  const std::string base(base_view);
  const std::string target(target_view);
  struct stat st {};
  if (target.find('\0') != npos || ::stat(target.c_str(), &st) != 0) return walk;
  struct stat lst {};
  // When the target itself is a link, the name it resolves to is checked for secrets; st, from
  // stat, already describes the resolved object.
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) return walk;
    if (is_secret_name(last_component(utf::lossy_utf8(resolved)))) {
      walk.skipped = 1;
      return walk;
    }
  }
  if (S_ISREG(st.st_mode)) {
    if (is_secret_name(last_component(target))) {
      walk.skipped = 1;
      return walk;
    }
    walk.files.push_back(node_path::relative(base, target));
    return walk;
  }
  struct Pending {
    std::string full;
    std::string rel;
  };
  std::string top_rel = node_path::relative(base, target);
  std::vector<Pending> stack{{target, top_rel}};
  const auto stop_now = [&stop] { return stop && stop(); };
  while (true) {
    // The limit and the stop test are checked before each directory is popped, so reaching 4000
    // files ends the walk as truncated.
    if (walk.files.size() >= kWalkFileLimit || stop_now()) {
      walk.truncated = true;
      break;
    }
    if (stack.empty()) break;
    Pending dir = std::move(stack.back());
    stack.pop_back();
    auto entries = list_sorted(dir.full);
    if (!entries) continue;
    bool full = false;
    for (auto& entry : *entries) {
      // Links are never followed, and skipped names are dropped without counting; only
      // secret-looking names add to skipped.
      if (entry.kind == EntryKind::symlink || is_skipped_name(entry.name)) continue;
      if (is_secret_name(entry.name)) {
        ++walk.skipped;
        continue;
      }
      std::string rel = dir.rel.empty() ? entry.name : dir.rel + "/" + entry.name;
      if (entry.kind == EntryKind::directory) {
        stack.push_back({join(dir.full, entry.name), std::move(rel)});
      } else if (entry.kind == EntryKind::file) {
        if (walk.files.size() >= kWalkFileLimit) {
          walk.truncated = full = true;
          break;
        }
        walk.files.push_back(std::move(rel));
      }
    }
    if (full) break;
  }
  // The stack pops directories in reverse order, so the final order comes only from this sort.
  sort_utf16(walk.files);
  return walk;
}

std::optional<std::string> read_text(const std::string& path) {
  if (path.find('\0') != npos) return std::nullopt;
  // O_NONBLOCK keeps open from waiting on a FIFO or device; fstat then refuses anything but a
  // regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kReadableFileBytes) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    // The buffer starts at the fstat size and grows by 4096 bytes whenever it fills, so reading
    // goes on until read returns 0.
    if (got == bytes.size()) bytes.resize(bytes.size() + 4096);
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (std::memchr(bytes.data(), '\0', std::min(bytes.size(), kBinaryProbeBytes)) != nullptr)
    return std::nullopt;
  // Source files are mostly ASCII: validate only from the first byte that is not.
  std::string_view rest = std::string_view(bytes).substr(ascii_prefix(bytes));
  if (!rest.empty() && !utf::is_valid_utf8(rest)) return utf::lossy_utf8(bytes);
  return bytes;
}

namespace code_nav {

std::size_t grep_limit(std::optional<double> max_results) {
  // Missing, infinite, NaN, zero or negative values fall back to 400; otherwise the ceiling is
  // capped, so 2.3 gives 3 and 1000 gives 400.
  if (!max_results || !std::isfinite(*max_results) || *max_results <= 0) return kMaxGrepResults;
  double limit = std::ceil(*max_results);
  return limit >= static_cast<double>(kMaxGrepResults) ? kMaxGrepResults : static_cast<std::size_t>(limit);
}

tl::expected<CodeNavResult, std::string> run(std::string_view base_view, std::string_view target,
                                             const BridgeMsg& msg, std::optional<Clock::time_point> deadline,
                                             const StopTest& stop, Options options) {
  // One stop test serves the walk, the listing and the regex engine: it is true once the deadline
  // passes or the caller's optional stop answers true.
  const StopTest stop_test = [deadline, &stop] {
    return (deadline && Clock::now() >= *deadline) || (stop && stop());
  };
  const std::string base(base_view);
  if (msg.op_text == "files") return list_files(base, walk_files(base, target, stop_test), stop_test);
  if (msg.op_text != "grep") return tl::unexpected(std::string(kUnsupportedOpText) + msg.op_text);
  if (js_trim(msg.pattern).empty()) return tl::unexpected(std::string(kPatternRequiredText));
  if (utf::scalar_count(msg.pattern) > kMaxPatternChars)
    return tl::unexpected(std::string(kPatternTooLongText));
  auto re = js_regex::compile(msg.pattern, msg.ignore_case);
  if (!re) return tl::unexpected(re.error());
  std::optional<Glob> glob;
  if (msg.glob) glob = Glob::parse(*msg.glob);
  // A nonzero result_limit from options takes precedence over the request's maxResults.
  const std::size_t limit = options.result_limit != 0 ? options.result_limit : grep_limit(msg.max_results);
  Walk walk = walk_files(base, target, stop_test);
  return Grep{base, walk, *re, glob, limit, stop_test, options.prefilter}();
}

}  // namespace code_nav

}  // namespace skw
