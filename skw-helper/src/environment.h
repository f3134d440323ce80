#pragma once
// The process environment as read once at start.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skw::helper {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

class Environment {
 public:
  Environment() = default;
  // Raw (name, value) pairs as the platform lists them, bytes unchanged.
  explicit Environment(EnvPairs raw) : raw_(std::move(raw)) {}
  // From a null-terminated "NAME=value" array such as `environ`.
  static Environment from_envp(const char* const* envp);

  // The value of the first variable named `name`, as raw bytes; nothing when absent.
  std::optional<std::string_view> get(std::string_view name) const;

  // The variables whose name and value are both valid UTF-8, in platform order.
  EnvPairs utf8_snapshot() const;

 private:
  EnvPairs raw_;
};

}  // namespace skw::helper
