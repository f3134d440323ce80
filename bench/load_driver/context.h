#pragma once
// What every scenario of the load driver shares: the throw-away CA that the peers trust, the
// folders they connect, and the ways to start each peer (helper, echo peer, Node baseline) against
// a fresh service and wait until its folders are connected.

#include "bench/load_driver/child.h"
#include "bench/load_driver/service.h"

#include "tests/support/test_tls.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace skw::bench {

struct Options {
  std::filesystem::path helper;       // skw-helper
  std::filesystem::path self;         // this program (the echo peer is one of its subcommands)
  std::filesystem::path node_script;  // the Node baseline, empty when not available
  std::filesystem::path work;         // scratch space, emptied first
  int runs = 5;
};

// One started peer with the service it is connected to.
struct Peer {
  std::unique_ptr<BenchService> service;
  std::unique_ptr<Child> child;
  bool helper = false;
};

inline constexpr std::size_t kSmallFileBytes = 1024;
inline constexpr std::size_t kLargeFileBytes = 8 * 1024 * 1024;

class Context {
 public:
  explicit Context(Options options);

  boost::asio::io_context& io() { return io_; }
  const Options& options() const { return options_; }

  // The i-th folder (created on first use): "small.txt" of 1 KiB in every folder, "large.txt" of
  // 8 MiB in folder 0.
  std::filesystem::path folder(std::size_t index);

  // The helper with `env` added to its environment, handed the key and then `folders` folders;
  // returns once the service saw all of them say hello.
  boost::asio::awaitable<Peer> start_helper(std::size_t folders, std::map<std::string, std::string> env = {});
  // Connects `count` more folders of an already started helper (folders first..first+count-1).
  boost::asio::awaitable<void> connect_more(Peer& peer, std::size_t first, std::size_t count);
  boost::asio::awaitable<Peer> start_echo(std::size_t folders);
  boost::asio::awaitable<Peer> start_node(std::size_t folders);
  // Ends the peer in order (the helper with "quit", the others by closing their input).
  boost::asio::awaitable<void> stop(Peer& peer);

  // A fresh service on loopback with this run's certificate and key.
  std::unique_ptr<BenchService> new_service();
  // Hands a started helper the key, then connects folders first..first+count-1.
  void send_auth(Child& helper) const;
  void send_connects(Child& helper, std::size_t first, std::size_t count);
  // The helper's command line and environment against `port` (used by the start-up scenario).
  std::vector<std::string> helper_argv(std::uint16_t port) const;
  std::map<std::string, std::string> helper_env() const;
  std::map<std::string, std::string> node_env() const;

 private:
  boost::asio::awaitable<Peer> connect_peer(Peer peer, std::size_t folders);

  Options options_;
  boost::asio::io_context io_;
  skw::testing::TestCa ca_;
  skw::testing::ServerCert cert_;
  std::string api_key_;
  std::filesystem::path home_;
  std::size_t folders_made_ = 0;
};

// Throws with `what` when the condition is false (the run cannot go on).
void require(bool condition, const std::string& what);

}  // namespace skw::bench
