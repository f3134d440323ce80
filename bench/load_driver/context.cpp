/*
 * Holds what the load scenarios share and starts each kind of peer. The constructor issues a
 * loopback certificate from a throw-away CA, passes that CA to trust_only, picks a random API key
 * and empties the work directory. Each start call creates a fresh service, spawns the peer against
 * its port and hands it the key. The helper gets it as a JSON auth command; the echo peer and Node
 * baseline get it as a bare first line. Each start call then waits in connect_peer until the
 * service counts all the folders. Folders are created lazily and always in index order.
 */
#include "bench/load_driver/context.h"

#include "bench/load_driver/load.h"
#include "skw-platform/src/json.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace skw::bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Each hex digit comes from std::random_device; the 32 digits form the random tail of the API key.
std::string random_hex(std::size_t length) {
  std::random_device device;
  std::string out;
  const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) out += digits[device() % 16];
  return out;
}

// ASCII text that needs no escaping in JSON: words of letters separated by spaces.
void write_text_file(const fs::path& path, std::size_t size) {
  // Starts from spaces and turns each position into a letter unless the draw is a multiple of 7.
  // The fixed seed 7 makes every run write identical bytes.
  std::string text(size, ' ');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < size; ++i)
    if (random() % 7 != 0) text[i] = static_cast<char>('a' + random() % 26);
  std::ofstream(path, std::ios::binary) << text;
}

// Index 3 gives "f3".
std::string folder_name(std::size_t index) {
  std::string name = "f";
  name += std::to_string(index);
  return name;
}

}  // namespace

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// The work directory is removed and recreated so that each run starts empty. home_ becomes the
// helper's HOME.
Context::Context(Options options) : options_(std::move(options)), ca_("skw bench CA") {
  cert_ = ca_.issue({"localhost"}, {"127.0.0.1"});
  skw::testing::trust_only(ca_);
  api_key_ = "skw-bench-" + random_hex(32);
  fs::remove_all(options_.work);
  fs::create_directories(options_.work);
  home_ = options_.work / "home";
  fs::create_directories(home_);
}

fs::path Context::folder(std::size_t index) {
  // Creates every missing folder up to index, not just the one asked for, so folders_made_ always
  // equals the number made. Asking for 5 first creates f0 through f5. Only f0 gets the 8 MiB
  // large.txt.
  for (; folders_made_ <= index; ++folders_made_) {
    auto dir = options_.work / "folders" / folder_name(folders_made_);
    fs::create_directories(dir);
    write_text_file(dir / "small.txt", kSmallFileBytes);
    if (folders_made_ == 0) write_text_file(dir / "large.txt", kLargeFileBytes);
  }
  return options_.work / "folders" / folder_name(index);
}

std::unique_ptr<BenchService> Context::new_service() {
  return BenchService::start(io_, BenchService::Settings{cert_.cert_file, cert_.key_file, api_key_});
}

std::vector<std::string> Context::helper_argv(std::uint16_t port) const {
  return {options_.helper.string(), "--server", "https://127.0.0.1:" + std::to_string(port)};
}

std::map<std::string, std::string> Context::helper_env() const {
  // The empty value strips SKW_COMPANION_API_KEY from the child's environment (see merged_env), so
  // the key reaches the helper only through the auth command.
  return {{"HOME", home_.string()}, {"SKW_COMPANION_API_KEY", ""}};
}

std::map<std::string, std::string> Context::node_env() const {
  return {{"NODE_EXTRA_CA_CERTS", ca_.ca_file().string()}};
}

asio::awaitable<Peer> Context::connect_peer(Peer peer, std::size_t folders) {
  // Waits up to 90 s for the service to count the folders. If it falls short, it throws with the
  // count reached, such as "only 3 of 4 folders connected".
  bool all = co_await peer.service->wait_folders(folders, std::chrono::seconds(90));
  require(all, "only " + std::to_string(peer.service->folder_count()) + " of " + std::to_string(folders) +
                   " folders connected");
  co_return peer;
}

asio::awaitable<Peer> Context::start_helper(std::size_t folders, std::map<std::string, std::string> env) {
  // Creates the folders before spawning, so the connect commands name existing directories.
  for (std::size_t i = 0; i < folders; ++i) folder(i);
  Peer peer;
  peer.helper = true;
  peer.service = new_service();
  auto all_env = helper_env();
  // Entries in env override helper_env's, so a caller can put SKW_COMPANION_API_KEY back.
  for (auto& [name, value] : env) all_env[name] = value;
  peer.child = std::make_unique<Child>(helper_argv(peer.service->port()), all_env);
  send_auth(*peer.child);
  send_connects(*peer.child, 0, folders);
  co_return co_await connect_peer(std::move(peer), folders);
}

void Context::send_auth(Child& helper) const {
  helper.send_line(R"({"cmd":"auth","apiKey":)" + skw::json::quote(api_key_) + "}");
}

void Context::send_connects(Child& helper, std::size_t first, std::size_t count) {
  // Each path is JSON-quoted; calling folder(i) also creates any folder not yet made.
  for (std::size_t i = first; i < first + count; ++i)
    helper.send_line(R"({"cmd":"connect","folder":)" + skw::json::quote(folder(i).string()) + "}");
}

asio::awaitable<void> Context::connect_more(Peer& peer, std::size_t first, std::size_t count) {
  send_connects(*peer.child, first, count);
  // Waits for the total first+count rather than count, since the service counts every connected
  // folder of the peer.
  bool all = co_await peer.service->wait_folders(first + count, std::chrono::seconds(90));
  require(all, "only " + std::to_string(peer.service->folder_count()) + " of " +
                   std::to_string(first + count) + " folders connected");
}

asio::awaitable<Peer> Context::start_echo(std::size_t folders) {
  Peer peer;
  peer.service = new_service();
  peer.child = std::make_unique<Child>(
      std::vector<std::string>{options_.self.string(), "echo-peer", "--url",
                               "wss://127.0.0.1:" + std::to_string(peer.service->port()), "--folders",
                               std::to_string(folders)},
      std::map<std::string, std::string>{});
  // The key goes on the first input line, which is where run_echo_peer reads it.
  peer.child->send_line(api_key_);
  co_return co_await connect_peer(std::move(peer), folders);
}

asio::awaitable<Peer> Context::start_node(std::size_t folders) {
  require(!options_.node_script.empty(), "no Node baseline given");
  Peer peer;
  peer.service = new_service();
  // /usr/bin/env looks up node on PATH. The folder paths follow the service URL as extra
  // arguments.
  std::vector<std::string> argv{"/usr/bin/env", "node", options_.node_script.string(),
                                "https://127.0.0.1:" + std::to_string(peer.service->port())};
  for (std::size_t i = 0; i < folders; ++i) argv.push_back(folder(i).string());
  peer.child = std::make_unique<Child>(argv, node_env());
  peer.child->send_line(api_key_);
  co_return co_await connect_peer(std::move(peer), folders);
}

asio::awaitable<void> Context::stop(Peer& peer) {
  if (!peer.child) co_return;
  // The service keeps running meanwhile, so the peer's closing handshakes are answered.
  if (peer.helper) peer.child->send_line(R"({"cmd":"quit"})");
  // Every peer then has its input closed; for the echo peer this is the signal to end.
  peer.child->close_input();
  // Polls up to 3000 times at 5 ms intervals, about 15 s in all, yielding between polls so the
  // io_context can serve the peer. A peer still running after that is killed by Child's
  // destructor.
  for (int i = 0; i < 3000 && !peer.child->wait_exit(std::chrono::milliseconds(0)); ++i)
    co_await pause(std::chrono::milliseconds(5));
  peer.child.reset();
  // The service is released only after the child is gone.
  peer.service.reset();
}

}  // namespace skw::bench
