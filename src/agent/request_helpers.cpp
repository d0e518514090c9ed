/*
 * Turns the outcomes of a name lookup, a path check, a clipboard read and a device search into
 * results whose errors are plain texts. The functions share no state; the link check, the folder
 * opener, the clipboard reader and the search come in as arguments. Opening a path runs from the
 * link check to the containment test to the choice of how to show it, and that order has to stay.
 */
#include "agent/request_helpers.hpp"

#include <algorithm>
#include <system_error>

#include "agent/method_table.hpp"
#include "platform/safe_to_open.hpp"
#include "rt/deadline.hpp"

namespace vhb::agent {

namespace fs = std::filesystem;

TextResult<protocol::Capability> parse_capability(const std::string& text) {
  auto found = protocol::capability_from_name(text);
  if (!found) return refuse<protocol::Capability>("unknown capability " + text);
  return *found;
}

namespace {

bool inside_canonical(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  // A folder that cannot be resolved holds nothing.
  return !ec && path_is_within(path, canonical_folder);
}

}  // namespace

TextResult<void> open_received_path(const std::string& text, const fs::path& received_dir,
                                    const fs::path& drop_files_dir, const OpenPathServices& services) {
  if (auto link = services.check_link(text)) return services.open_in_browser(*link);
  std::error_code ec;
  // Resolving first removes symbolic links and `..`, so received/../other/a.txt is judged as
  // other/a.txt. A path that does not exist already fails here.
  const fs::path path = fs::canonical(fs::path(text), ec);
  if (ec) return refuse<void>(ec.message());
  if (!inside_canonical(path, received_dir) && !inside_canonical(path, drop_files_dir)) {
    return refuse<void>(std::string(kOnlyReceivedFiles));
  }
  // A received program must never run from here: only the safe types open
  // in their program; anything else is shown selected in its folder.
  const fs::path shown = platform::without_verbatim_prefix(path.string());
  // An error here is not reported: is_directory then answers false and the path goes on to the two
  // file choices.
  std::error_code kind_ec;
  platform::FolderOpenResult opened = fs::is_directory(path, kind_ec)   ? services.folders->open_folder(shown)
                                      : platform::is_safe_to_open(path) ? services.folders->open_file(shown)
                                                                        : services.folders->reveal(shown);
  if (!opened) return refuse<void>(opened.error());
  return {};
}

TextResult<clipboard::ClipboardContent> read_local_clipboard(const ClipboardReader& read) {
  auto content = read();
  if (content) return std::move(*content);
  return refuse<clipboard::ClipboardContent>(content.error().display());
}

// The arguments are taken by value so that they live in the coroutine's frame while it is
// suspended.
rt::Task<DeviceSearchResult> search_device_with_timeout(DeviceSearch search, identity::DeviceId device,
                                                        std::string name, std::string query, std::uint32_t limit) {
  DeviceSearchResult result{.device = device, .name = std::move(name), .local = false, .results = {}, .error = {}};
  auto searching = search(device, std::move(query), limit);
  // Two results are nested: the outer one fails when the deadline passes, the inner one carries
  // the search's own error.
  auto searched = co_await rt::with_deadline(rt::never_cancelled(), kDeviceSearchLimit, std::move(searching));
  if (!searched) {
    result.error = "timed out";
  } else if (!*searched) {
    result.error = searched->error();
  } else {
    result.results = std::move(**searched);
  }
  co_return result;
}

}  // namespace vhb::agent
