#include "skw-helper/src/resolve_mode.h"

#include "skw-bridge-conn/src/endpoints.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace skw::helper {

std::string resolve_endpoints_line(std::string_view server) {
  boost::asio::io_context io;
  auto found = boost::asio::co_spawn(io, discover(std::string(server)), boost::asio::use_future);
  io.run();
  try {
    return resolve_line(found.get());
  } catch (...) {
    // Discovery falls back by itself; an internal failure falls back the same way.
    return resolve_line(ServerEndpoints{std::string(server), std::string(server), false});
  }
}

}  // namespace skw::helper
