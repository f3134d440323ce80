// Grep of code navigation over a tree of source-like files, one benchmark per kind of pattern.
//
//   skw_bench_code_nav --generate DIR   writes the generated tree (4000 files) into DIR
//   skw_bench_code_nav --list DIR       prints the files a walk of DIR collects, one a line
//   skw_bench_code_nav [gbench flags]   measures grep on $SKW_BENCH_TREE (generated in a temporary
//                                       folder when unset) and on $SKW_BENCH_REAL_TREE when set
//
// The result limit is raised so that every search covers the whole tree (20 matches per file still
// apply), which is what `rg -m 20` does on the same files.

#include "skw-bridge-core/src/code_nav.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Pattern {
  const char* name;
  const char* pattern;
  bool ignore_case;
};

// Kept in step with scripts/bench, which runs rg on the same patterns.
const Pattern kPatterns[] = {
    {"rare_literal", "zqxjv_marker", false},   {"common_literal", "return", false},
    {"icase_literal", "todo", true},           {"alternation", "parse_header|emit_frame", false},
    {"char_class", "[A-Z][a-z]+Error", false}, {"no_literal", "\\w+\\s*=\\s*\\d{3,}", false},
};

void generate(const fs::path& dir, int count) {
  std::mt19937 rng(7);
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> idents = {
      "value",  "buffer", "count",       "parse_header", "emit_frame", "result",  "offset",
      "length", "config", "handler",     "state",        "ParseError", "IoError", "index",
      "größe",  "사용자", "frame_count", "TimeoutError", "items",      "cursor"};
  const std::vector<std::string> templates = {"  const {0} = {1}({2});",
                                              "  if ({0} > {3}) return {1};",
                                              "  // TODO: handle {0} when {1} is empty",
                                              "  for (auto& {0} : {1}) {{",
                                              "  }}",
                                              "  {0} = {3};",
                                              "  throw {4}(\"{0} failed\");",
                                              "",
                                              "  return {0} + {1};",
                                              "  /* {0} {1} {2} */",
                                              "  {0}.push_back({1});",
                                              "  // ToDo: {0} → {1}"};
  for (int i = 0; i < count; ++i) {
    fs::path file = dir / ("pkg" + std::to_string(i % 40)) / ("sub" + std::to_string(i % 7)) /
                    ("file" + std::to_string(i) + (i % 2 ? ".cpp" : ".ts"));
    fs::create_directories(file.parent_path());
    std::string text = "// generated source " + std::to_string(i) + "\n";
    const int lines = 40 + static_cast<int>(rng() % 80);
    for (int l = 0; l < lines; ++l) {
      std::string t = pick(templates);
      std::string line;
      for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] == '{' && k + 2 < t.size() && t[k + 2] == '}') {
          char slot = t[k + 1];
          line += slot == '3'   ? std::to_string(rng() % 5000)
                  : slot == '4' ? pick({"ParseError", "IoError"})
                                : pick(idents);
          k += 2;
        } else if (t[k] == '{' || t[k] == '}') {
          line += t[k];
          ++k;
        } else {
          line += t[k];
        }
      }
      text += line + "\n";
    }
    if (i % 97 == 0) text += "  int zqxjv_marker = 1;\n";
    std::ofstream(file, std::ios::binary) << text;
  }
}

void bench_grep(benchmark::State& state, std::string tree, Pattern pattern) {
  boost::json::object request{
      {"op", "grep"}, {"pattern", pattern.pattern}, {"ignoreCase", pattern.ignore_case}};
  const skw::BridgeMsg msg = skw::BridgeMsg::from_json(request);
  skw::code_nav::Options options;
  options.result_limit = 1u << 30;
  std::size_t matches = 0;
  for (auto _ : state) {
    auto out = skw::code_nav::run(tree, tree, msg, std::nullopt, {}, options);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    matches = std::get<skw::CodeNavResult::Grep>(out->value).matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    generate(argv[2], 4000);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--list") {
    for (const auto& f : skw::walk_files(argv[2], argv[2], {}).files) std::printf("%s\n", f.c_str());
    return 0;
  }
  std::string tree;
  if (const char* env = std::getenv("SKW_BENCH_TREE")) {
    tree = env;
  } else {
    tree = (fs::temp_directory_path() / "skw-bench-code-nav").string();
    if (!fs::exists(tree)) generate(tree, 4000);
  }
  for (const auto& p : kPatterns) {
    benchmark::RegisterBenchmark((std::string("generated/") + p.name).c_str(), bench_grep, tree, p)
        ->Unit(benchmark::kMillisecond);
  }
  if (const char* real = std::getenv("SKW_BENCH_REAL_TREE")) {
    for (const auto& p : kPatterns) {
      benchmark::RegisterBenchmark((std::string("real/") + p.name).c_str(), bench_grep, std::string(real), p)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
