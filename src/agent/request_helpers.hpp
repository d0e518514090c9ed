#pragma once
// Steps that several local API methods share or that belong to the agent
// rather than to a feature: reading a capability name, opening what this
// device received, and searching one device within its deadline. What later
// parts of the system provide (the link check, the browser, the search
// client) comes in as functions, so each step stands on its own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/agent.hpp"
#include "agent/clipboard_reader.hpp"
#include "agent/reply_records.hpp"
#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_history.hpp"
#include "platform/folder_opener.hpp"
#include "platform/path_within.hpp"
#include "plus/search_results.hpp"
#include "protocol/capability.hpp"

namespace vhb::agent {

inline constexpr std::chrono::seconds kDeviceSearchLimit{8};
inline constexpr std::string_view kOnlyReceivedFiles = "only received files can be opened from here";

// The capability named exactly (case included) by `text`, or "unknown capability <text>".
TextResult<protocol::Capability> parse_capability(const std::string& text);

using platform::path_is_within;

struct OpenPathServices {
  // The normalised link when `text` passes the link check; none when it is no link.
  std::function<std::optional<std::string>(std::string_view text)> check_link;
  std::function<TextResult<void>(const std::string& link)> open_in_browser;
  std::shared_ptr<platform::FolderOpener> folders;
};

// A link goes to the browser. A path must lie inside the received-files
// folder or the Ra Ruda files folder (all made canonical, compared component
// by component): a folder opens, a file of a safe type opens in its program,
// any other file is shown selected in its folder. Blocking: looks at the disk.
TextResult<void> open_received_path(const std::string& text, const std::filesystem::path& received_dir,
                                    const std::filesystem::path& drop_files_dir, const OpenPathServices& services);

// The clipboard's content, or the text the user reads for each failure.
TextResult<clipboard::ClipboardContent> read_local_clipboard(const ClipboardReader& read);

// One reply item of clipboard_history; width and height are the source image's.
ClipboardHistoryItem clipboard_history_item_from_entry(const clipboard::ClipboardHistoryEntry& entry);

// One device's search, as the search of several devices runs it.
using DeviceSearch = std::function<rt::Task<boost::system::result<plus::SearchResults, std::string>>(
    identity::DeviceId device, std::string query, std::uint32_t limit)>;

// Runs the search for at most 8 s; the result always names the device, with
// its hits, its failure's text, or "timed out".
rt::Task<DeviceSearchResult> search_device_with_timeout(DeviceSearch search, identity::DeviceId device,
                                                        std::string name, std::string query, std::uint32_t limit);

}  // namespace vhb::agent
