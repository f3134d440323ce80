/*
 * Uses Node.js to compute expected values. The caller's function body is placed between a fixed
 * prelude and epilogue and written to a script file with the JSON input beside it. node is run
 * through the shell with the input and output paths as arguments, and the output file is parsed
 * back. Two converters move UTF-16 text to and from JSON arrays of code units.
 */
#include "tests/support/node_oracle.h"

#include "tests/support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace skw::testing {

namespace {

// The prelude opens an arrow function that is invoked at once, so a `return` in the body gives
// `output`; argv[2] is the input path.
constexpr std::string_view kPrelude = R"JS(
const fromUnits = (u) => String.fromCharCode(...u);
const toUnits = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const output = (() => {
)JS";

// undefined becomes null because JSON.stringify(undefined) writes no JSON text.
constexpr std::string_view kEpilogue = R"JS(
})();
require('fs').writeFileSync(process.argv[3], JSON.stringify(output === undefined ? null : output));
)JS";

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

boost::json::value node_eval(std::string_view body, const boost::json::value& input) {
  TempDir dir;
  auto script = dir.write("oracle.js", std::string(kPrelude) + std::string(body) + std::string(kEpilogue));
  auto in = dir.write("in.json", boost::json::serialize(input));
  auto out = dir.path() / "out.json";
  // Paths are single-quoted for the shell and lie inside the fresh TempDir.
  std::string cmd = "node '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
  // A nonzero result covers both a failing script and a shell that cannot start node.
  int rc = std::system(cmd.c_str());
  if (rc != 0) {
    ADD_FAILURE() << "node failed (" << rc << ") running oracle script";
    return nullptr;
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(read_all(out), ec);
  if (ec) {
    ADD_FAILURE() << "node printed no JSON: " << ec.message();
    return nullptr;
  }
  return value;
}

boost::json::value units_json(std::u16string_view text) {
  boost::json::array units;
  units.reserve(text.size());
  // Each code unit is stored as a plain number, so lone surrogates survive the trip. For example,
  // u"\xD800" becomes [55296].
  for (char16_t unit : text) units.push_back(static_cast<std::uint64_t>(unit));
  return units;
}

std::u16string units_from_json(const boost::json::value& units) {
  std::u16string text;
  // Each number is cut to 16 bits. as_array() throws when `units` is not an array.
  for (const auto& unit : units.as_array()) text.push_back(static_cast<char16_t>(unit.to_number<std::uint64_t>()));
  return text;
}

}  // namespace skw::testing
