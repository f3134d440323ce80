// libFuzzer target of the regular-expression engine: compiles a pattern taken from the input and
// searches a subject taken from the input with a bounded stop test, checking the invariants of a
// found match. Build with -DSKW_FUZZ=ON and clang.
//
// Input: one flag byte, then the pattern and the subject separated by the first zero byte. The
// flag byte's low bits choose i, m, s and y; bit 7 reads both texts as little-endian UTF-16 code
// units (to reach lone surrogates), otherwise as UTF-8.

#include "skw-platform/src/ecma_regex.h"
#include "skw-platform/src/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::u16string units(std::string_view bytes, bool raw) {
  if (!raw) return skw::utf::utf8_to_utf16(bytes);
  std::u16string out;
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                        (static_cast<unsigned char>(bytes[k + 1]) << 8)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t cut = rest.find('\0');
  std::string_view pattern_bytes = rest.substr(0, cut);
  std::string_view subject_bytes = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  const bool raw = (mode & 0x80) != 0;

  std::string flags;
  if (mode & 1) flags += 'i';
  if (mode & 2) flags += 'm';
  if (mode & 4) flags += 's';
  if (mode & 8) flags += 'y';

  auto re = skw::regex::Regex::compile(units(pattern_bytes, raw), flags);
  if (!re) {
    if (re.error().empty()) std::abort();
    return 0;
  }
  const std::u16string subject = units(subject_bytes, raw);
  int calls = 0;
  auto result = re->exec(subject, 0, [&] { return ++calls > 16; });
  if (result.outcome == skw::regex::Outcome::found) {
    if (result.groups.size() != re->capture_count() + 1 || !result.groups[0]) std::abort();
    for (const auto& g : result.groups) {
      if (g && (g->start > g->end || g->end > subject.size())) std::abort();
    }
    if (!re->required_literals().may_match(subject)) std::abort();
  }
  return 0;
}
