#pragma once
// The sending side's manifest: the files under the paths the user chose, in
// a fixed order, with the parallel list of where each lies on this device.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "identity/device_id.hpp"
#include "transfer/path_list.hpp"
#include "transfer/send_item.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

// Most files one transfer carries (most components of a path: unsafe_path.hpp).
inline constexpr std::size_t kMaxManifestFiles = 100'000;

struct BuiltManifest {
  TransferManifest manifest;
  // One local path per manifest file, same index; never leaves this device.
  PathList sources;
  // Per source, the marker of the item it was found under (a folder's files
  // all take the folder's).
  std::vector<bool> from_request;
};

// Walks the items' paths in order: a file gives one entry named by its last
// component, a folder its files in byte order of their names, depth first.
// Links and special files (fifos, sockets, devices) are left out, and so are
// names that are not UTF-8 inside folders and entries deeper than 32
// components. Fails with io naming the path on a metadata or listing error
// (final when the path itself is missing or unreadable), and with invalid
// manifest "unnamed path ...", "too many files" (above 100,000) or "nothing
// to send". Blocking file-system work.
TransferResult<BuiltManifest> build_transfer_manifest(const std::vector<SendItem>& items,
                                                      const identity::DeviceId& source_device,
                                                      const identity::DeviceId& target_device,
                                                      std::uint32_t chunk_size);
// The same for paths all named in the request.
TransferResult<BuiltManifest> build_transfer_manifest(const std::vector<std::filesystem::path>& paths,
                                                      const identity::DeviceId& source_device,
                                                      const identity::DeviceId& target_device,
                                                      std::uint32_t chunk_size);

}  // namespace vhb::transfer
