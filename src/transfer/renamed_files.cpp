#include "transfer/renamed_files.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "codec/text.hpp"

namespace vhb::transfer {

namespace {

// Where `saved` lies below `download_dir`, with "/" between folders; none
// outside it. The names the receiver gives are the download folder joined
// with plain components, so a text prefix mostly says it; anything else is
// worked out on the paths.
std::optional<std::string> below(std::string_view saved, const std::filesystem::path& download_dir) {
  const std::string& folder = download_dir.native();
  if (!folder.empty() && folder.back() != '/' && saved.size() > folder.size() + 1 && saved.starts_with(folder) &&
      saved[folder.size()] == '/' && saved.find("/.", folder.size()) == std::string_view::npos &&
      saved.find("//", folder.size()) == std::string_view::npos)
    return std::string(saved.substr(folder.size() + 1));
  const std::filesystem::path relative = std::filesystem::path(saved).lexically_relative(download_dir);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.generic_string();
}

}  // namespace

std::vector<RenamedFile> renamed_files(const TransferManifest& manifest, const CommittedFiles& committed,
                                       const std::filesystem::path& download_dir) {
  std::vector<RenamedFile> out;
  committed.for_each([&](std::uint32_t index, std::string_view saved) {
    if (out.size() >= kMaxRenamedListed || index >= manifest.files.size()) return;
    std::string sent;
    for (const auto& part : manifest.files[index].path) {
      if (!sent.empty()) sent += '/';
      sent += part;
    }
    auto place = below(saved, download_dir);
    if (!place) return;
    std::string saved_as = codec::utf8_lossy(*place);
    if (saved_as != sent) out.push_back(RenamedFile{codec::utf8_lossy(sent), std::move(saved_as)});
  });
  return out;
}

}  // namespace vhb::transfer
