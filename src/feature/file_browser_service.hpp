#pragma once
// The serving side of the file browser: one stream of kind file_browser
// carries one request, for the shared folders themselves (FbRoots), the
// listing of one folder (FbList) or the content of one file (FbFetch). It
// only reads, and only what lies inside a shared folder once every link on
// the way is resolved.
#include <cstddef>
#include <string_view>

#include "feature/feature_call.hpp"
#include "rt/task.hpp"

namespace vhb::feature {

// Bytes of one read of a served file, and so the most one FbData carries.
inline constexpr std::size_t kFileChunkSize = 1024 * 1024;

inline constexpr std::string_view kNoSuchSharedFolder = "no such shared folder";
inline constexpr std::string_view kNoSuchSharedFile = "no such shared file";
inline constexpr std::string_view kOutsideSharedFolders = "path outside shared folders";

// The dispatcher's entry for file_browser: the share list is read once, when
// the stream arrives, and serves the whole stream.
rt::Task<void> serve_file_browser(FeatureCall& call);

}  // namespace vhb::feature
