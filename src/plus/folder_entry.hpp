#pragma once
// A named folder of this computer: a shared folder (paired devices browse,
// fetch from and search it under its name) or a sync folder (kept in sync with
// paired devices under the name both know it by). The two are the same two
// fields under their own record names. JSON also takes the array form
// [name, path]. They live here, below folder sync and the feature service,
// because the search index already takes the shared folders.
#include <filesystem>
#include <string>
#include <string_view>

#include "codec/path.hpp"

namespace vhb::plus {

template <class Kind>
struct FolderEntry {
  std::string name{};
  std::filesystem::path path{};
  bool operator==(const FolderEntry&) const = default;
};

struct SharedFolderKind {
  static constexpr std::string_view record = "SharedFolder";
};
struct SyncFolderKind {
  static constexpr std::string_view record = "SyncFolder";
};

using SharedFolder = FolderEntry<SharedFolderKind>;
using SyncFolder = FolderEntry<SyncFolderKind>;

template <class Kind>
constexpr auto codec_record(codec::tag<FolderEntry<Kind>>) {
  using F = FolderEntry<Kind>;
  return codec::record<F>(Kind::record, codec::RecordOptions{.positional = true, .positional_json_only = true},
                          codec::field("name", &F::name), codec::field("path", &F::path));
}

}  // namespace vhb::plus
