/*
 * Writes tool results into a request's JSON result object. `add_tool_output` picks members by the
 * alternative held in the ToolOutput variant, and `CodeNavResult::to_json` builds the nested
 * code_nav object. Insertion order is chosen so that member names come out in ascending byte
 * order.
 */
#include "skw-bridge-core/src/tool_output.h"

#include <boost/json/value.hpp>

#include <type_traits>

namespace skw {

namespace {

boost::json::array string_array(const std::vector<std::string>& texts) {
  boost::json::array out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

boost::json::object CodeNavResult::to_json() const {
  boost::json::object out;
  std::visit(
      [&out](const auto& result) {
        using T = std::decay_t<decltype(result)>;
        // A grep lists its matching lines as strings; a files listing lists {"lines","path"}
        // objects, inserted in that order.
        if constexpr (std::is_same_v<T, Grep>) {
          out["matches"] = string_array(result.matches);
        } else {
          boost::json::array files;
          files.reserve(result.files.size());
          for (const auto& file : result.files) {
            files.emplace_back(boost::json::object{{"lines", file.lines}, {"path", file.path}});
          }
          out["files"] = std::move(files);
        }
        // A zero count is left out entirely, while "truncated" is always written, false included.
        if (result.skipped != 0) out["skipped"] = result.skipped;
        out["truncated"] = result.truncated;
      },
      value);
  return out;
}

void add_tool_output(boost::json::object& result, const ToolOutput& output) {
  std::visit(
      [&result](const auto& tool) {
        using T = std::decay_t<decltype(tool)>;
        if constexpr (std::is_same_v<T, DiagnosticsOutput>) {
          result["diagnostics"] = tool.diagnostics;
          result["serverKind"] = tool.server_kind;
        } else if constexpr (std::is_same_v<T, CodeNavResult>) {
          result["codeNav"] = tool.to_json();
        } else {
          // The remaining alternative is TestRunnerOutput, whose runner name is written as a plain
          // JSON string.
          result["testRunner"] = tool.runner;
        }
      },
      output);
}

}  // namespace skw
