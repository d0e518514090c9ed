#pragma once
// The outcome of a completed send of files. In JSON the first six keys are
// always present, "renamed" only when a file was saved under another name;
// written as a JSON value its keys come out in byte order. A saved path
// without a text form fails the whole record's writing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/path.hpp"
#include "transfer/path_list.hpp"

namespace vhb::transfer {

// A received file saved under another name than the one it was sent with,
// because a file of that name was there already. Both names are relative to
// the download folder, with "/" between folders.
struct RenamedFile {
  std::string name{};
  std::string saved_as{};
  bool operator==(const RenamedFile&) const = default;
};

constexpr auto codec_record(codec::tag<RenamedFile>) {
  return codec::record<RenamedFile>("RenamedFile", codec::field("name", &RenamedFile::name),
                                    codec::field("saved_as", &RenamedFile::saved_as));
}

// At most this many renamed files are listed.
inline constexpr std::size_t kMaxRenamedListed = 100;

struct TransferSummary {
  std::string transfer_id{};
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t resumed_bytes = 0;  // bytes the receiver already held
  std::uint64_t elapsed_ms = 0;
  PathList saved_paths{};              // where the receiver saved the files
  std::vector<RenamedFile> renamed{};  // the receiver's, in file order

  bool operator==(const TransferSummary&) const = default;
};

constexpr auto codec_record(codec::tag<TransferSummary>) {
  return codec::record<TransferSummary>(
      "TransferSummary", codec::field("transfer_id", &TransferSummary::transfer_id),
      codec::field("files", &TransferSummary::files), codec::field("bytes", &TransferSummary::bytes),
      codec::field("resumed_bytes", &TransferSummary::resumed_bytes),
      codec::field("elapsed_ms", &TransferSummary::elapsed_ms),
      codec::field("saved_paths", &TransferSummary::saved_paths),
      codec::field("renamed", &TransferSummary::renamed, {.default_if_missing = true, .omit_if_default = true}));
}

}  // namespace vhb::transfer
