#pragma once
// The 17 features two devices can use over a session. Their number orders sets
// and maps; only the wire name travels.
#include <cstdint>
#include <span>
#include <string_view>

#include "codec/codec.hpp"

namespace vhb::protocol {

enum class Capability : std::uint8_t {
  FileTransfer,
  Clipboard,
  Url,
  Continue,
  MyDrop,
  Print,
  Notification,
  RemoteInput,
  Camera,
  FileBrowser,
  CertMove,
  PhotoBackup,
  FindDevice,
  FolderSync,
  Search,
  Snippets,
  LockScreen,
};

inline constexpr std::size_t kCapabilityCount = 17;

// Records read through a parsed JSON value (policies) may also name a capability by its number.
constexpr auto codec_enum(codec::tag<Capability>) {
  using C = Capability;
  return codec::numbered_enumeration<C>(
      "Capability", codec::variant(C::FileTransfer, "file_transfer", "FileTransfer"),
      codec::variant(C::Clipboard, "clipboard", "Clipboard"), codec::variant(C::Url, "url", "Url"),
      codec::variant(C::Continue, "continue", "Continue"), codec::variant(C::MyDrop, "my_drop", "MyDrop"),
      codec::variant(C::Print, "print", "Print"), codec::variant(C::Notification, "notification", "Notification"),
      codec::variant(C::RemoteInput, "remote_input", "RemoteInput"), codec::variant(C::Camera, "camera", "Camera"),
      codec::variant(C::FileBrowser, "file_browser", "FileBrowser"),
      codec::variant(C::CertMove, "cert_move", "CertMove"),
      codec::variant(C::PhotoBackup, "photo_backup", "PhotoBackup"),
      codec::variant(C::FindDevice, "find_device", "FindDevice"),
      codec::variant(C::FolderSync, "folder_sync", "FolderSync"), codec::variant(C::Search, "search", "Search"),
      codec::variant(C::Snippets, "snippets", "Snippets"), codec::variant(C::LockScreen, "lock_screen", "LockScreen"));
}

// All 17, in number order.
std::span<const Capability> all_capabilities();

// The capability whose wire name is exactly `name`, or the unknown-variant refusal listing all 17.
codec::Result<Capability> capability_from_name(std::string_view name);
// The same for a byte string (shown with invalid UTF-8 replaced in the refusal).
codec::Result<Capability> capability_from_bytes(std::span<const std::uint8_t> name);

}  // namespace vhb::protocol
