#pragma once
// The file services a folder's core lends to the browser: saving a screenshot, placing a finished
// download and resolving the files of an upload step. Each service is a callable the browser
// invokes; every invocation runs its blocking work on the folder's general gate, under the labels
// "screenshot", "download" and "uploadFile". Placement and upload resolution themselves belong to
// the browser's download and upload code, which hands them in as blocking functions.

#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/timed_fs.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <vector>

namespace skw {

// Why a download could not be placed: refused (outside the folder, a protected git path) or failed.
struct PlaceError {
  enum class Kind { rejected, failed };
  Kind kind = Kind::failed;
  std::string text;
  friend bool operator==(const PlaceError&, const PlaceError&) = default;
};

// The name the download was placed under, relative to the base directory, or why it was not.
using PlaceResult = tl::expected<std::string, PlaceError>;

// Blocking placement of a staged download file into the base directory: (base, guard, suggested
// name, staged source path).
using DownloadPlacement = std::function<PlaceResult(const std::string& base, const GitGuard& guard,
                                                    const std::string& name, const std::string& source)>;
// Blocking resolution of an upload step's `files` value (null when absent) to absolute paths.
using UploadResolution = std::function<tl::expected<std::vector<std::string>, std::string>(
    const std::string& base, const boost::json::value& files)>;

using SaveFileService = std::function<boost::asio::awaitable<tl::expected<void, std::string>>(
    std::string name, std::string bytes)>;
using PlaceHandler = std::function<boost::asio::awaitable<PlaceResult>(std::string name, std::string source)>;
using UploadResolver =
    std::function<boost::asio::awaitable<tl::expected<std::vector<std::string>, std::string>>(
        boost::json::value files)>;

inline constexpr std::string_view kScreenshotLabel = "screenshot";
inline constexpr std::string_view kDownloadLabel = "download";
inline constexpr std::string_view kUploadFileLabel = "uploadFile";

// `save_file` of fs_kinds in `base`, checked against `guard`.
[[nodiscard]] SaveFileService make_save_file_service(FsGate gate, std::string base, GitGuard guard);

// `placement` in `base` with `guard`; a failure of the gate itself (time-out, internal error) is a
// failed placement with the gate's text.
[[nodiscard]] PlaceHandler make_place_download_service(FsGate gate, std::string base, GitGuard guard,
                                                       DownloadPlacement placement);

// `resolution` in `base`; a failure of the gate answers the gate's text.
[[nodiscard]] UploadResolver make_resolve_upload_service(FsGate gate, std::string base,
                                                         UploadResolution resolution);

}  // namespace skw
