/*
 * Builds Node-style error texts, both for operating-system error numbers and for strings that hold
 * null bytes. One table pairs each libuv error name and message with this platform's errno value.
 * find_row scans that table, and both code() and format() go through it; the std::error_code
 * overloads first reduce the error to a plain number with os_number. The string side is layered:
 * quote renders a value as util.inspect does, received splits long multi-line values and caps the
 * length, and null_bytes and null_bytes_arg put the fixed message heads in front.
 */
#include "skw-bridge-core/src/node_error.h"

#include "skw-bridge-core/src/js_text.h"
#include "skw-platform/src/utf.h"

#include <array>
#include <cerrno>

namespace skw::node_error {

namespace {

// One table entry; `number` is the only field compared during lookup, while `name` and `message`
// are what the callers print.
struct Row {
  std::string_view name;
  std::string_view message;
  int number;  // this platform's number for the name; -1 when it has none
};

#ifdef EFTYPE
// Where <cerrno> has no EFTYPE, -1 keeps the row in the table, but find_row can never return it
// because numbers of zero or less are refused before the scan.
constexpr int kEftype = EFTYPE;
#else
constexpr int kEftype = -1;
#endif

// libuv's names and messages. ENOTSUP is EOPNOTSUPP on Linux; EAGAIN is also EWOULDBLOCK.
constexpr std::array<Row, 65> kTable{{
    {"EPERM", "operation not permitted", EPERM},
    {"ENOENT", "no such file or directory", ENOENT},
    {"ESRCH", "no such process", ESRCH},
    {"EINTR", "interrupted system call", EINTR},
    {"EIO", "i/o error", EIO},
    {"ENXIO", "no such device or address", ENXIO},
    {"E2BIG", "argument list too long", E2BIG},
    {"ENOEXEC", "exec format error", ENOEXEC},
    {"EBADF", "bad file descriptor", EBADF},
    {"ENOMEM", "not enough memory", ENOMEM},
    {"EACCES", "permission denied", EACCES},
    {"EFAULT", "bad address in system call argument", EFAULT},
    {"EBUSY", "resource busy or locked", EBUSY},
    {"EEXIST", "file already exists", EEXIST},
    {"EXDEV", "cross-device link not permitted", EXDEV},
    {"ENODEV", "no such device", ENODEV},
    {"ENOTDIR", "not a directory", ENOTDIR},
    {"EISDIR", "illegal operation on a directory", EISDIR},
    {"EINVAL", "invalid argument", EINVAL},
    {"ENFILE", "file table overflow", ENFILE},
    {"EMFILE", "too many open files", EMFILE},
    {"ENOTTY", "inappropriate ioctl for device", ENOTTY},
    {"ETXTBSY", "text file is busy", ETXTBSY},
    {"EFBIG", "file too large", EFBIG},
    {"ENOSPC", "no space left on device", ENOSPC},
    {"ESPIPE", "invalid seek", ESPIPE},
    {"EROFS", "read-only file system", EROFS},
    {"EMLINK", "too many links", EMLINK},
    {"EPIPE", "broken pipe", EPIPE},
    {"ERANGE", "result too large", ERANGE},
    {"EAGAIN", "resource temporarily unavailable", EAGAIN},
    {"EALREADY", "connection already in progress", EALREADY},
    {"ENOTSOCK", "socket operation on non-socket", ENOTSOCK},
    {"EDESTADDRREQ", "destination address required", EDESTADDRREQ},
    {"EMSGSIZE", "message too long", EMSGSIZE},
    {"EPROTOTYPE", "protocol wrong type for socket", EPROTOTYPE},
    {"ENOPROTOOPT", "protocol not available", ENOPROTOOPT},
    {"EPROTONOSUPPORT", "protocol not supported", EPROTONOSUPPORT},
    {"ESOCKTNOSUPPORT", "socket type not supported", ESOCKTNOSUPPORT},
    {"ENOTSUP", "operation not supported on socket", ENOTSUP},
    {"EAFNOSUPPORT", "address family not supported", EAFNOSUPPORT},
    {"EADDRINUSE", "address already in use", EADDRINUSE},
    {"EADDRNOTAVAIL", "address not available", EADDRNOTAVAIL},
    {"ENETDOWN", "network is down", ENETDOWN},
    {"ENETUNREACH", "network is unreachable", ENETUNREACH},
    {"ECONNABORTED", "software caused connection abort", ECONNABORTED},
    {"ECONNRESET", "connection reset by peer", ECONNRESET},
    {"ENOBUFS", "no buffer space available", ENOBUFS},
    {"EISCONN", "socket is already connected", EISCONN},
    {"ENOTCONN", "socket is not connected", ENOTCONN},
    {"ESHUTDOWN", "cannot send after transport endpoint shutdown", ESHUTDOWN},
    {"ETIMEDOUT", "connection timed out", ETIMEDOUT},
    {"ECONNREFUSED", "connection refused", ECONNREFUSED},
    {"ELOOP", "too many symbolic links encountered", ELOOP},
    {"ENAMETOOLONG", "name too long", ENAMETOOLONG},
    {"EHOSTDOWN", "host is down", EHOSTDOWN},
    {"EHOSTUNREACH", "host is unreachable", EHOSTUNREACH},
    {"ENOTEMPTY", "directory not empty", ENOTEMPTY},
    {"ENOSYS", "function not implemented", ENOSYS},
    {"EFTYPE", "inappropriate file type or format", kEftype},
    {"EOVERFLOW", "value too large for defined data type", EOVERFLOW},
    {"ECANCELED", "operation canceled", ECANCELED},
    {"EILSEQ", "illegal byte sequence", EILSEQ},
    {"ENODATA", "no data available", ENODATA},
    {"EPROTO", "protocol error", EPROTO},
}};

// A linear scan in table order, so if two rows carry the same number on this platform, the earlier
// row wins.
const Row* find_row(int os_errno) {
  // Zero (no operating-system number) and negative values return null at once, which sends format
  // into its unknown-error branch.
  if (os_errno <= 0) return nullptr;
  for (const Row& row : kTable) {
    if (row.number == os_errno) return &row;
  }
  return nullptr;
}

// The fixed heads of Node's invalid-argument messages; received() supplies the text that follows
// "Received ".
constexpr std::string_view kNullBytesPath =
    "The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received ";
constexpr std::string_view kNullBytesArgHead = "The argument '";
constexpr std::string_view kNullBytesArgTail = "' must be a string without null bytes. Received ";

constexpr std::size_t kSplitAbove = 76;      // util.inspect's break length (80) less 4
constexpr std::size_t kReceivedLimit = 128;  // UTF-16 code units kept of the inspected value

// Writes a code point as \x plus two uppercase hex digits of its low eight bits. That is enough
// because quote calls it only for code points below 0x20 or in 0x7F–0x9F; for example, 0x1B gives
// "\x1B".
void append_hex_escape(std::string& out, char32_t cp) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[(cp >> 4) & 0xF]);
  out.push_back(kDigits[cp & 0xF]);
}

}  // namespace

std::optional<std::string_view> code(int os_errno) {
  if (const Row* row = find_row(os_errno)) return row->name;
  return std::nullopt;
}

// Numbers from any other category could collide with errno values, so they become 0, which
// find_row never matches.
int os_number(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return error.value();
  return 0;
}

std::optional<std::string_view> code(const std::error_code& error) { return code(os_number(error)); }

// Example: format(ENOENT, "open", "/a") gives "ENOENT: no such file or directory, open '/a'", and
// format(0, "open") gives "Unknown system error -0: Unknown system error -0, open".
std::string format(int os_errno, std::string_view syscall, std::optional<std::string_view> path) {
  std::string out;
  if (const Row* row = find_row(os_errno)) {
    out.append(row->name).append(": ").append(row->message);
  } else {
    std::string unknown = "Unknown system error -" + std::to_string(os_errno);
    out.append(unknown).append(": ").append(unknown);
  }
  out.append(", ").append(syscall);
  // The path is appended exactly as given, with no escaping, so quotes or control characters in it
  // appear raw.
  if (path) out.append(" '").append(*path).append("'");
  return out;
}

std::string format(const std::error_code& error, std::string_view syscall,
                   std::optional<std::string_view> path) {
  return format(os_number(error), syscall, path);
}

// The single quote is the default. Only text containing ' tries " and then `, and a backtick is
// passed over when the text holds ` or "${". Text with all three keeps ' and escapes each ' as \';
// for example, it's becomes "it's".
std::string quote(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  char quote_char = '\'';
  bool escape_single = true;
  if (has_single) {
    if (text.find('"') == std::string_view::npos) {
      quote_char = '"';
      escape_single = false;
    } else if (text.find('`') == std::string_view::npos && text.find("${") == std::string_view::npos) {
      quote_char = '`';
      escape_single = false;
    }
  }
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote_char);
  // decode_utf8 advances `pos` past each character it reads, which is what moves this loop
  // forward.
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = utf::decode_utf8(text, pos);
    switch (cp) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += escape_single ? "\\'" : "'";
        break;
      default:
        // C0 controls without a named escape, DEL and the C1 range become \xHH. All other code
        // points are re-encoded unchanged; the chosen quote character needs no escape because it
        // was chosen for being absent.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          append_hex_escape(out, cp);
        } else {
          utf::append_utf8(out, cp);
        }
    }
  }
  out.push_back(quote_char);
  return out;
}

// The decision to split uses the unquoted text's UTF-16 length, but the 128 limit is checked after
// quoting and joining, so quotes and " +\n  " joiners count toward it. For example, an 80-unit
// "a\nb…" gives 'a\n' +\n  'b…'.
std::string received(std::string_view text) {
  std::string out;
  if (utf::utf16_length(text) > kSplitAbove && text.find('\n') != std::string_view::npos) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // Including the line feed in its piece makes each piece end in a visible \n inside its
      // quotes; the last piece runs to the end of the text.
      end = end == std::string_view::npos ? text.size() : end + 1;
      if (start > 0) out += " +\n  ";
      out += quote(text.substr(start, end - start));
      start = end;
    }
  } else {
    out = quote(text);
  }
  if (utf::utf16_length(out) <= kReceivedLimit) return out;
  return utf16_prefix(out, kReceivedLimit) + "...";
}

std::string null_bytes(std::string_view path) { return std::string(kNullBytesPath) + received(path); }

std::string null_bytes_arg(std::string_view name, std::string_view value) {
  std::string out(kNullBytesArgHead);
  out.append(name).append(kNullBytesArgTail).append(received(value));
  return out;
}

}  // namespace skw::node_error
