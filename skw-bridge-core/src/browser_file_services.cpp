/*
 * Builds the three browser file services as callables that wrap a blocking job in a run on an
 * FsGate. Each factory moves its base directory, guard and handed-in function once into a
 * shared_ptr to const. Every copy of the returned std::function and every queued job then refers
 * to that one instance instead of copying it per call. Each call moves its arguments into the job
 * closure and awaits the gate's outcome; only the download service reshapes that outcome, through
 * as_placement.
 */
#include "skw-bridge-core/src/browser_file_services.h"

#include "skw-bridge-core/src/fs_kinds.h"

#include <boost/json/value.hpp>

#include <memory>
#include <utility>

namespace skw {

namespace {

// The gate's own failure (time-out, internal error) is a failed placement.
boost::asio::awaitable<PlaceResult> as_placement(
    boost::asio::awaitable<tl::expected<PlaceResult, std::string>> pending) {
  auto outcome = co_await std::move(pending);
  // A gate error becomes Kind::failed, never rejected, and carries the gate's text, so callers see
  // one PlaceResult type whether the placement itself or the gate failed.
  if (!outcome) co_return tl::unexpected(PlaceError{PlaceError::Kind::failed, std::move(outcome.error())});
  co_return std::move(*outcome);
}

}  // namespace

SaveFileService make_save_file_service(FsGate gate, std::string base, GitGuard guard) {
  auto shared_base = std::make_shared<const std::string>(std::move(base));
  auto shared_guard = std::make_shared<const GitGuard>(std::move(guard));
  return [gate, shared_base, shared_guard](std::string name, std::string bytes) {
    return gate.run(std::string(kScreenshotLabel),
                    [shared_base, shared_guard, name = std::move(name), bytes = std::move(bytes)] {
                      return save_file(*shared_base, name, bytes, *shared_guard);
                    });
  };
}

PlaceHandler make_place_download_service(FsGate gate, std::string base, GitGuard guard,
                                         DownloadPlacement placement) {
  auto shared_base = std::make_shared<const std::string>(std::move(base));
  auto shared_guard = std::make_shared<const GitGuard>(std::move(guard));
  auto shared_placement = std::make_shared<const DownloadPlacement>(std::move(placement));
  return [gate, shared_base, shared_guard, shared_placement](std::string name, std::string source) {
    return as_placement(gate.run(
        std::string(kDownloadLabel),
        [shared_base, shared_guard, shared_placement, name = std::move(name), source = std::move(source)] {
          return (*shared_placement)(*shared_base, *shared_guard, name, source);
        }));
  };
}

UploadResolver make_resolve_upload_service(FsGate gate, std::string base, UploadResolution resolution) {
  auto shared_base = std::make_shared<const std::string>(std::move(base));
  auto shared_resolution = std::make_shared<const UploadResolution>(std::move(resolution));
  return [gate, shared_base, shared_resolution](boost::json::value files) {
    return gate.run(std::string(kUploadFileLabel),
                    [shared_base, shared_resolution, files = std::move(files)] {
                      return (*shared_resolution)(*shared_base, files);
                    });
  };
}

}  // namespace skw
