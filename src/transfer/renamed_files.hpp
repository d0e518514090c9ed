#pragma once
// Which received files were saved under another name than they were sent
// with (a file of that name was in the way), so that the receiver can say so.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "transfer/committed_files.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::transfer {

// The committed files whose place below `download_dir` differs from their
// path in the manifest, in file order, at most kMaxRenamedListed of them.
std::vector<RenamedFile> renamed_files(const TransferManifest& manifest, const CommittedFiles& committed,
                                       const std::filesystem::path& download_dir);

}  // namespace vhb::transfer
