// skw-helper with shorter connection delays and limits, for end-to-end tests of retries, pings
// and silence. SKW_TEST_TIMING holds "name=milliseconds" pairs separated by commas; names: base,
// max, account, attempt, ping, idle, hello. Unnamed values keep the product's.

#include "skw-helper/src/args.h"
#include "skw-helper/src/entry.h"
#include "skw-helper/src/environment.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// Each name maps to a pointer to a member, so one loop can set any field. For example,
// "ping=50,idle=200" sets ping_interval to 50 ms and idle_limit to 200 ms. A pair without '=', an
// unknown name or a bad number returns false; an empty pair such as the middle one in "a=1,,b=2"
// fails the same way. Fields set before a failure stay changed.
bool parse_timing(const char* text, skw::ConnectionTiming& timing) {
  const std::map<std::string, std::chrono::milliseconds skw::ConnectionTiming::*> fields{
      {"base", &skw::ConnectionTiming::base_delay},
      {"max", &skw::ConnectionTiming::max_delay},
      {"account", &skw::ConnectionTiming::account_retry_delay},
      {"attempt", &skw::ConnectionTiming::attempt_limit},
      {"ping", &skw::ConnectionTiming::ping_interval},
      {"idle", &skw::ConnectionTiming::idle_limit},
      {"hello", &skw::ConnectionTiming::hello_delay}};
  std::stringstream pairs(text);
  for (std::string pair; std::getline(pairs, pair, ',');) {
    auto eq = pair.find('=');
    if (eq == std::string::npos) return false;
    auto field = fields.find(pair.substr(0, eq));
    if (field == fields.end()) return false;
    long long ms = 0;
    const char* first = pair.data() + eq + 1;
    const char* last = pair.data() + pair.size();
    // The value must be all digits, with an optional leading minus. The end != last check rejects
    // trailing text such as "50ms", and from_chars accepts no '+' or spaces.
    auto [end, error] = std::from_chars(first, last, ms);
    if (error != std::errc() || end != last) return false;
    timing.*(field->second) = std::chrono::milliseconds(ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A default-constructed timing holds the product's values, and only the named fields are
  // overwritten.
  skw::ConnectionTiming timing;
  if (const char* text = std::getenv("SKW_TEST_TIMING"); text != nullptr && !parse_timing(text, timing)) {
    std::fprintf(stderr, "SKW_TEST_TIMING: expected name=milliseconds pairs\n");
    // Exit 64 happens before the helper runs, so a test sees only this message on stderr.
    return 64;
  }
  // environ passes this process's whole environment to the helper, including the variables the
  // test set.
  return skw::helper::helper_main(skw::helper::args_from_argv(argc, argv),
                                  skw::helper::Environment::from_envp(environ), timing);
}
