#include "skw-platform/src/json.h"

#include "skw-platform/src/utf.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace skw::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Runs of bytes that need no escape are appended in one piece each, and run marks the first byte
// not yet written: for a"b, 'a' is appended when the quote is reached, then \", then 'b' by the
// final append. Bytes from 0x80 up are copied as they are, so the text must already be valid
// UTF-8.
void append_escaped_valid(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the pending run of characters written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
}

template <bool Sorted>
void write_value(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: append_number(out, v); return;
    case boost::json::kind::string: append_quoted(out, v.get_string()); return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value<Sorted>(out, e);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Members are gathered as pointers so sorting reorders only the pointers; without Sorted
      // they keep the object's own order.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      if constexpr (Sorted) {
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
          // Names compare as raw UTF-8 bytes, so "B" (0x42) sorts before "a" (0x61).
          return std::string_view(a->key()) < std::string_view(b->key());
        });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, kv->key());
        out.push_back(':');
        write_value<Sorted>(out, kv->value());
      }
      out.push_back('}');
      return;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `pos` (at the backslash), or -1.
int escaped_unit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(text[pos + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Rewrites escaped lone surrogates inside strings to \ufffd, which the JSON library would refuse.
std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      // Outside strings only a quote changes state; everything else is copied.
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    // A backslash as the very last byte is copied and left for the parser to refuse.
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    int unit = escaped_unit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      // Copying the escaped character with its backslash keeps an escaped quote from ending the
      // string.
      out.append(text.substr(i, 2));  // any other escape: copy backslash and the next character
      ++i;
    }
  }
  return out;
}

// Builds values as the library's own parser does, except that numbers with a fraction or an
// exponent are read again from their text with std::from_chars: the library's conversion can be
// off by one unit in the last place, which would turn an exact integer such as 2^53 - 1 written
// as "9007199254740991.0" into a different one.
class ExactNumberHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;
  std::string number;  // the text of the number being read, when it arrives in parts

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    // Number text collected here is completed by the final callback.
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&) {
    number.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
    number.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::system::error_code&) {
    // The last piece completes the text, which from_chars reads as the nearest double, e.g.
    // 9007199254740991.0 as exactly 2^53 - 1.
    number.append(s.data(), s.size());
    double exact = d;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), exact);
    // Out of range keeps the library's answer (an infinity or zero, as JavaScript reads it).
    if (ec != std::errc() || end != number.data() + number.size()) exact = d;
    number.clear();
    stack.push_double(exact);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

std::optional<boost::json::value> parse_exact(std::string_view text, boost::system::error_code& ec) {
  // The value stack must be reset before values are pushed, and release then hands over the
  // finished value.
  boost::json::basic_parser<ExactNumberHandler> parser(boost::json::parse_options{});
  parser.handler().stack.reset();
  // With more set to false the text is complete; the returned count of bytes used is shorter than
  // the text when data follows the first value.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;  // a second value or garbage
  if (ec) return std::nullopt;
  return parser.handler().stack.release();
}

}  // namespace

void append_quoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  // Invalid input is first turned into valid UTF-8 with U+FFFD for each ill-formed sequence.
  if (utf::is_valid_utf8(utf8)) {
    append_escaped_valid(out, utf8);
  } else {
    append_escaped_valid(out, utf::lossy_utf8(utf8));
  }
  out.push_back('"');
}

std::string quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  append_quoted(out, utf8);
  return out;
}

void append_number(std::string& out, const boost::json::value& number) {
  char buf[64];
  std::to_chars_result r{};
  if (number.is_int64()) {
    r = std::to_chars(buf, buf + sizeof buf, number.get_int64());
  } else if (number.is_uint64()) {
    r = std::to_chars(buf, buf + sizeof buf, number.get_uint64());
  } else {
    double d = number.get_double();
    // NaN and infinities have no JSON form and are written as null.
    if (!std::isfinite(d)) {
      out += "null";
      return;
    }
    // Integral doubles below 2^53 in magnitude print as integers, so 3.0 gives 3 and -0.0 gives 0;
    // others take to_chars's shortest round-trip form.
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
      r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
    } else {
      r = std::to_chars(buf, buf + sizeof buf, d);
    }
  }
  out.append(buf, r.ptr);
}

std::string write_sorted(const boost::json::value& value) {
  std::string out;
  write_value<true>(out, value);
  return out;
}

std::string write_ordered(const boost::json::value& value) {
  std::string out;
  write_value<false>(out, value);
  return out;
}

std::optional<boost::json::value> parse(std::string_view text) {
  std::string cleaned;
  // cleaned holds the replaced text so that text can keep viewing it.
  if (!utf::is_valid_utf8(text)) {
    cleaned = utf::lossy_utf8(text);
    text = cleaned;
  }
  boost::system::error_code ec;
  auto value = parse_exact(text, ec);
  // The rewrite happens only when the first parse fails and an escape exists, so a text that
  // parses is never rewritten.
  if (ec && text.find("\\u") != std::string_view::npos) {
    ec.clear();
    value = parse_exact(replace_lone_surrogate_escapes(text), ec);
  }
  return value;
}

std::optional<boost::json::object> parse_object(std::string_view text) {
  auto value = parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

}  // namespace skw::json
