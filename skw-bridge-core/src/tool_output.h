#pragma once
// What the developer-tool kinds (lsp_diagnostics, code_nav, test_runner) add to a request's result.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace skw {

// The answer of a code_nav request: the matching lines of a "grep", or the text files of a "files".
struct CodeNavResult {
  struct Grep {
    std::vector<std::string> matches;
    bool truncated = false;
    std::uint64_t skipped = 0;  // names hidden because they look like secrets
  };
  struct File {
    std::string path;  // relative to the base directory
    std::uint64_t lines = 0;
  };
  struct Files {
    std::vector<File> files;
    bool truncated = false;
    std::uint64_t skipped = 0;
  };

  std::variant<Grep, Files> value;

  // {"matches":[...],"skipped":n,"truncated":b} or {"files":[{"lines":n,"path":p}...],"skipped":n,
  // "truncated":b}; "skipped" only when it is not zero. Members in ascending byte order.
  [[nodiscard]] boost::json::object to_json() const;
};

// Diagnostics of a type-checker run: becomes the members "diagnostics" and "serverKind".
struct DiagnosticsOutput {
  boost::json::array diagnostics;
  std::string server_kind;
};

// The detected test runner: becomes the member "testRunner", written as a JSON string.
struct TestRunnerOutput {
  std::string runner;
};

using ToolOutput = std::variant<DiagnosticsOutput, CodeNavResult, TestRunnerOutput>;

// Adds the members of `output` to `result` ("diagnostics" and "serverKind", "codeNav", or
// "testRunner"), replacing members of the same name.
void add_tool_output(boost::json::object& result, const ToolOutput& output);

}  // namespace skw
