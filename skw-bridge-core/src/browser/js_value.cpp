/*
 * Converts boost::json values the way ECMAScript converts values, and lower-cases text the way
 * String.prototype.toLowerCase does. ToString is built by append_js_string, which recurses into
 * arrays. ToNumber of an array goes through that string form and then through string_to_number.
 * js_to_lower has an ASCII fast path. Otherwise it decodes the text into code points, chooses the
 * form of capital sigma from the letters around it, looks up multi-code-point lower cases, and
 * falls back to the stride-based run table.
 */
#include "skw-bridge-core/src/browser/js_value.h"

#include "skw-bridge-core/src/browser/js_value_lower_data.h"
#include "skw-platform/src/json.h"
#include "skw-platform/src/utf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace skw::browser {

namespace {

// 2^53, the bound up to which js_num writes integral doubles as integers.
constexpr double kTwoTo53 = 9007199254740992.0;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// Callers pass only numbers, so the default case is the double. Integers beyond 2^53 in magnitude
// round when they are converted.
double number_of(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      return static_cast<double>(value.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(value.get_uint64());
    default:
      return value.get_double();
  }
}

void append_js_string(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      out += number_to_string(number_of(value));
      break;
    case boost::json::kind::string:
      out.append(value.get_string());
      break;
    case boost::json::kind::array: {
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        // Null elements add nothing, and nested arrays flatten through recursion: [[1,2],null,3]
        // gives "1,2,,3".
        if (!element.is_null()) append_js_string(out, element);
      }
      break;
    }
    case boost::json::kind::object:
      out += "[object Object]";
      break;
  }
}

// The ranges are sorted by first. upper_bound finds the first range starting after cp, so only the
// range before it can hold cp. With {10–20} and {30–40}, cp 25 lands before {30–40}, and since 25
// is above 20 the answer is false.
bool in_ranges(const lower_data::CodePointRange* ranges, std::size_t count, char32_t cp) {
  const auto* end = ranges + count;
  const auto* it = std::upper_bound(
      ranges, end, cp, [](char32_t c, const lower_data::CodePointRange& r) { return c < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

bool is_case_ignorable(char32_t cp) {
  return in_ranges(lower_data::kCaseIgnorable, lower_data::kCaseIgnorableCount, cp);
}

bool is_cased(char32_t cp) { return in_ranges(lower_data::kCased, lower_data::kCasedCount, cp); }

char32_t simple_lower(char32_t cp) {
  const auto* runs = lower_data::kLowerRuns;
  const auto* end = runs + lower_data::kLowerRunCount;
  const auto* it =
      std::upper_bound(runs, end, cp, [](char32_t c, const lower_data::LowerRun& r) { return c < r.first; });
  if (it == runs) return cp;
  const auto& run = *(it - 1);
  // A run covers only every stride-th code point from first. With first 100, last 110 and stride
  // 2, 104 maps while 105 stays itself.
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  // The delta may be negative, so the sum is taken in a signed 64-bit type.
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

// Whether the first character before (after) position `i` that is not case-ignorable is a cased
// letter. A character that is both counts as case-ignorable, as in ICU.
bool cased_before(const std::vector<char32_t>& cps, std::size_t i) {
  while (i > 0) {
    char32_t cp = cps[--i];
    if (!is_case_ignorable(cp)) return is_cased(cp);
  }
  return false;
}

bool cased_after(const std::vector<char32_t>& cps, std::size_t i) {
  // The pre-increment starts the search at i + 1, skipping the sigma itself.
  while (++i < cps.size()) {
    if (!is_case_ignorable(cps[i])) return is_cased(cps[i]);
  }
  return false;
}

}  // namespace

bool js_truthy(const boost::json::value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return value->get_bool();
    case boost::json::kind::int64:
      return value->get_int64() != 0;
    case boost::json::kind::uint64:
      return value->get_uint64() != 0;
    case boost::json::kind::double_: {
      double d = value->get_double();
      // NaN, 0 and -0 are all false.
      return d != 0 && !std::isnan(d);
    }
    case boost::json::kind::string:
      return !value->get_string().empty();
    // Arrays and objects are true even when empty.
    default:
      return true;
  }
}

double js_number(const boost::json::value* value) {
  if (value == nullptr) return std::numeric_limits<double>::quiet_NaN();
  switch (value->kind()) {
    case boost::json::kind::null:
      return 0;
    case boost::json::kind::bool_:
      return value->get_bool() ? 1 : 0;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return number_of(*value);
    case boost::json::kind::string:
      return string_to_number(value->get_string());
    case boost::json::kind::array:
      // [] gives "" and so 0, [5] gives "5" and so 5, and [1,2] gives "1,2" and so NaN.
      return string_to_number(js_string(*value));
    case boost::json::kind::object:
      return std::numeric_limits<double>::quiet_NaN();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::string js_string(const boost::json::value& value) {
  std::string out;
  append_js_string(out, value);
  return out;
}

std::string str_of(const boost::json::value* value) {
  // JSON null gives empty text here, where js_string would give "null".
  if (value == nullptr || value->is_null()) return "";
  return js_string(*value);
}

std::string json_string(std::string_view text) { return json::quote(text); }

std::string js_to_lower(std::string_view text) {
  // Pure ASCII needs only A–Z shifted, and no code point decoding.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  // decode_utf8 advances pos itself. The byte count reserved above is an upper bound on the number
  // of code points.
  for (std::size_t pos = 0; pos < text.size();) cps.push_back(utf::decode_utf8(text, pos));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (cp == kCapitalSigma) {
      // In "ΑΣ" the sigma has a cased letter before it and none after, so it becomes final sigma.
      // A lone "Σ" has nothing cased before it, so it becomes small sigma.
      bool final_form = cased_before(cps, i) && !cased_after(cps, i);
      utf::append_utf8(out, final_form ? kFinalSigma : kSmallSigma);
      continue;
    }
    const auto* specials = lower_data::kLowerSpecials;
    // A linear scan done before the run table, so a multi-code-point lower case takes precedence
    // over any run.
    const auto* special =
        std::find_if(specials, specials + lower_data::kLowerSpecialCount,
                     [cp](const lower_data::LowerSpecial& s) { return s.code_point == cp; });
    if (special != specials + lower_data::kLowerSpecialCount) {
      out += special->lower_utf8;
    } else {
      utf::append_utf8(out, simple_lower(cp));
    }
  }
  return out;
}

boost::json::value js_num(double number) {
  if (!std::isfinite(number)) return nullptr;
  // 3.0 becomes the integer 3, while 2^53 itself stays a double. -0.0 passes both tests and
  // becomes the integer 0, losing its sign.
  if (std::trunc(number) == number && std::fabs(number) < kTwoTo53) return static_cast<std::int64_t>(number);
  return number;
}

}  // namespace skw::browser
