#include "skw-bridge-core/src/timed_fs.h"

#include <charconv>

namespace skw {

std::uint64_t ms_from_env(std::optional<std::string_view> value, std::uint64_t fallback) {
  if (!value) return fallback;
  std::string_view text = *value;
  constexpr std::string_view kSpace = " \t\n\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return fallback;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return ms;
}

std::uint64_t fs_timeout_from_env(std::optional<std::string_view> value) {
  return ms_from_env(value, kDefaultTimeoutMs);
}

}  // namespace skw
