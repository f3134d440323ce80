/*
 * Parses absolute URL text into a Url and serialises it back. `parse` decodes the UTF-8 input into
 * code points, drops tabs and newlines and trims the ends. A Parser then walks the code points one
 * at a time through a state machine. A state can move the cursor back so that the next state
 * handles the same code point again, and any failing state ends the run with kInvalidUrl. Host
 * text goes to parse_host; userinfo, path, query and fragment code points are percent-encoded as
 * they are appended, and the Url getters build their strings from these members on each call.
 */
#include "skw-platform/src/whatwg_url.h"

#include "skw-platform/src/utf.h"
#include "skw-platform/src/whatwg_url_percent.h"

#include <cstddef>

namespace skw::url {

namespace {

// Sentinel returned for any position outside the input; it lies above every Unicode scalar value,
// so no decoded code point equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t to_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Also serves as the special-scheme test: a scheme is special when it has a default port or is
// "file".
std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port_of(scheme).has_value();
}

// Folds only ASCII A to Z, byte by byte, so "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Dot segments are recognised also when the dot is percent-encoded, because path() tests the
// segment after encoding it.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// A Windows drive letter ("C:" or "C|"); normalized when the second code point is ":".
bool is_drive_letter(std::u32string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// Tests an already encoded segment; percent-encoding leaves ASCII letters, ':' and '|' unchanged,
// so the test still works.
bool is_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

std::u32string preprocess(std::string_view input) {
  std::u32string points;
  points.reserve(input.size());
  for (std::size_t pos = 0; pos < input.size();) {
    char32_t c = utf::decode_utf8(input, pos);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    points.push_back(c);
  }
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && points[begin] <= 0x20) ++begin;
  while (end > begin && points[end - 1] <= 0x20) --end;
  return points.substr(begin, end - begin);
}

// A file URL whose path is only a normalized drive letter keeps that segment, so ".." cannot climb
// above "C:"; an empty path is left as it is.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_drive_letter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Writes "/" before each segment, so an empty path gives "" and ["a", ""] gives "/a/".
std::string serialize_path(const Url& url) {
  if (url.has_opaque_path) return url.opaque_path;
  std::string out;
  for (const auto& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// The state machine of the basic URL parser without a base URL or state override.
class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  // Each iteration feeds the code point at p_, and one final kEof when p_ equals the size. A state
  // that decrements p_ makes the ++p_ return to the same code point. At kEof this leaves p_ at
  // size-1, so the loop goes on and the next state also sees kEof. The loop ends only when a step
  // leaves p_ at or past the end.
  tl::expected<Url, std::string> run() {
    for (;;) {
      char32_t c = at(p_);
      if (!step(c)) return tl::unexpected(std::string(kInvalidUrl));
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
      ++p_;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return (i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())) ? in_[static_cast<std::size_t>(i)] : kEof;
  }
  // The code point `offset` places after the current one.
  char32_t ahead(std::ptrdiff_t offset) const { return at(p_ + offset); }

  bool ends_component(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  bool step(char32_t c) {
    switch (state_) {
      case State::kSchemeStart:
        if (!is_alpha(c)) return false;  // relative references need a base URL
        buffer_.push_back(to_lower(c));
        state_ = State::kScheme;
        return true;
      case State::kScheme:
        return scheme(c);
      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        // With two slashes, this skips the first and the loop skips the second. Otherwise it steps
        // back so the next state sees c, which makes "http:x" and "http:\\x" parse as well.
        if (c == '/' && ahead(1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        return true;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        return true;
      // Entered with p_ on the first '/' after ':', so c is the code point after it: a second '/'
      // starts an authority, and anything else is reconsumed as path.
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return true;
      case State::kAuthority:
        return authority(c);
      case State::kHost:
        return host(c);
      case State::kPort:
        return port(c);
      // A file URL always gets a host, empty until file_host finds one. Without a slash after
      // "file:", the rest is a path: "file:x" gives path ["x"].
      case State::kFile:
        url_.scheme = "file";
        url_.host = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return true;
      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return true;
      case State::kFileHost:
        return file_host(c);
      case State::kPathStart:
        path_start(c);
        return true;
      case State::kPath:
        path(c);
        return true;
      case State::kOpaquePath:
        opaque_path(c);
        return true;
      case State::kQuery:
        // The query was emplaced when its '?' was read, so *url_.query is engaged here. Special
        // schemes also encode the apostrophe.
        if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          append_percent_encoded(*url_.query, c, special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        return true;
      case State::kFragment:
        if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::kFragment);
        return true;
    }
    return false;
  }

  // Collects lower-cased scheme code points until ':', then picks the next state. A non-special
  // scheme followed by '/' moves p_ onto that slash for the path-or-authority state. Any other
  // non-special scheme gets an opaque path, e.g. "mailto:a@b" stores "a@b".
  bool scheme(char32_t c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(to_lower(c));
      return true;
    }
    if (c != ':') return false;  // no scheme: a relative reference, which needs a base URL
    // The cast is exact because buffer_ holds only ASCII letters, digits, '+', '-' and '.'.
    for (char32_t b : buffer_) url_.scheme.push_back(static_cast<char>(b));
    buffer_.clear();
    special_ = is_special_scheme(url_.scheme);
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (special_) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (ahead(1) == '/') {
      state_ = State::kPathOrAuthority;
      ++p_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::kOpaquePath;
    }
    return true;
  }

  bool authority(char32_t c) {
    if (c == '@') {
      // '%', '4' and '0' are outside the userinfo encode set, so these three code points are
      // appended as written.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (ends_component(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_.push_back(c);
    }
    return true;
  }

  bool host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return false;
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::kPort;
    } else if (ends_component(c)) {
      // Stepped back first so the path start state reconsumes the terminator.
      --p_;
      if (special_ && buffer_.empty()) return false;
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return false;
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::kPathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return true;
  }

  bool port(char32_t c) {
    if (is_digit(c)) {
      buffer_.push_back(c);
      return true;
    }
    if (!ends_component(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char32_t d : buffer_) {
        value = value * 10 + (d - '0');
        if (value > 65535) return false;
      }
      auto port = static_cast<std::uint16_t>(value);
      if (default_port_of(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = port;
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --p_;
    return true;
  }

  bool file_host(char32_t c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      --p_;
      if (is_drive_letter(buffer_, false)) {
        // "file://C:/x": the drive letter is the first path segment, not a host.
        state_ = State::kPath;
      } else if (buffer_.empty()) {
        url_.host = Host{};
        state_ = State::kPathStart;
      } else {
        auto parsed = parse_host(buffer_, false);
        if (!parsed) return false;
        if (parsed->text == "localhost") parsed = Host{};
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::kPathStart;
      }
    } else {
      buffer_.push_back(c);
    }
    return true;
  }

  void path_start(char32_t c) {
    if (special_) {
      state_ = State::kPath;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::kFragment;
    } else if (c != kEof) {
      state_ = State::kPath;
      if (c != '/') --p_;
    }
  }

  void path(char32_t c) {
    // A drive letter left in the buffer by the file host state arrives here as code points.
    if (!buffer_.empty()) {
      for (char32_t b : buffer_) append_percent_encoded(segment_, b, EncodeSet::kPath);
      buffer_.clear();
    }
    const bool slash = c == '/' || (special_ && c == '\\');
    if (c == kEof || slash || c == '?' || c == '#') {
      if (is_double_dot(segment_)) {
        shorten_path(url_);
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot(segment_) && !slash) {
        url_.path.emplace_back();
      } else if (!is_single_dot(segment_)) {
        if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(segment_, false)) segment_[1] = ':';
        url_.path.push_back(segment_);
      }
      segment_.clear();
      if (c == '?') {
        url_.query.emplace();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::kFragment;
      }
    } else {
      append_percent_encoded(segment_, c, EncodeSet::kPath);
    }
  }

  // Opaque paths encode only code points below U+0020 or above U+007E.
  void opaque_path(char32_t c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::kFragment;
    } else if (c != kEof) {
      append_percent_encoded(url_.opaque_path, c, EncodeSet::kC0Control);
    }
  }

  std::u32string in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::kSchemeStart;
  Url url_;
  // Scratch text shared by the scheme, userinfo, host, port and file host states; each state
  // clears it before handing over, except for the drive letter that file_host passes to path().
  std::u32string buffer_;
  // Holds the current segment already percent-encoded, so the dot and drive-letter tests see
  // encoded text.
  std::string segment_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  // Set between '[' and ']' so that colons of an IPv6 address do not start a port.
  bool inside_brackets_ = false;
  // Kept across '@' pieces, so only the first ':' of all the userinfo splits username from
  // password.
  bool password_token_seen_ = false;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::default_port() const { return default_port_of(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(); }

// Writes "//" and the userinfo only when there is a host. For a hostless, non-opaque path whose
// first segment is empty, "/." stops the output from starting with "//": path ["", "x"] gives
// "foo:/.//x".
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += serialize_path(*this);
  // An engaged but empty query or fragment still writes its '?' or '#'; search() and hash() do
  // not.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host ? host->text : std::string(); }

std::string Url::host_and_port() const {
  std::string out = hostname();
  if (host && port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const { return serialize_path(*this); }

std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string(); }

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(serialize_path(*this));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "file" || !is_special()) return "null";
  return scheme + "://" + host_and_port();
}

tl::expected<Url, std::string> parse(std::string_view input) { return Parser(preprocess(input)).run(); }

}  // namespace skw::url
