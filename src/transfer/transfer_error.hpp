#pragma once
// The one error of file transfer; its text is what the user sees (after
// "transfer: " where it travels inside the node's error).
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "protocol/error_payload.hpp"
#include "session/session_error.hpp"
#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

class TransferError {
 public:
  enum class Kind : std::uint8_t {
    Session,
    Io,
    UnsafePath,
    InvalidManifest,
    Rejected,
    ChunkVerification,
    FileVerification,
    Protocol,
    Cancelled,
  };

  TransferError() = default;

  static TransferError session(session::SessionError error);  // "session: " and its text
  static TransferError io(std::error_code error);             // "io: " and the system's text
  // An io error about one of this device's own files or folders being sent:
  // "io: ", the path, ": " and the system's text.
  static TransferError source_io(std::string path, std::error_code error);
  static TransferError unsafe_path(UnsafePath error);         // "unsafe path in manifest: " and its text
  static TransferError invalid_manifest(std::string text);    // "invalid manifest: " and the text
  static TransferError rejected(std::string refusal);         // "rejected by receiver: " and the refusal
  // "chunk <chunk> of file <file> failed verification"
  static TransferError chunk_verification(std::uint64_t chunk, std::uint32_t file);
  // "file <file> failed whole-file verification"
  static TransferError file_verification(std::uint32_t file);
  static TransferError protocol(std::string text);  // "protocol: " and the text
  static TransferError cancelled();                 // "cancelled"

  Kind kind() const { return kind_; }
  const session::SessionError& session_error() const { return session_; }
  const std::error_code& io_error() const { return io_; }
  const UnsafePath& unsafe_path_error() const { return unsafe_; }
  // The text of InvalidManifest, Rejected and Protocol.
  const std::string& text() const { return text_; }
  std::uint64_t chunk_index() const { return chunk_; }
  std::uint32_t file_index() const { return file_; }
  std::string display() const;

  // The code a receiver sends with this failure in its Error message once the
  // transfer is under way; none for Session and Cancelled, which the peer
  // learns of by other means (its own session, or FileCancel).
  std::optional<protocol::ErrorCode> peer_code() const;
  // Whether a resumed attempt may fix it: a disk failure, a damaged chunk, or
  // a connection that went away (closed, cut, timed out, failed reading). A
  // file or folder to send that is missing or that this user may not read is
  // no interruption: every attempt would meet it again.
  bool is_interruption() const;

  bool operator==(const TransferError&) const = default;

 private:
  Kind kind_ = Kind::Cancelled;
  session::SessionError session_;
  std::error_code io_;
  std::string path_;  // the local file or folder an Io error is about, if any
  UnsafePath unsafe_;
  std::string text_;
  std::uint64_t chunk_ = 0;
  std::uint32_t file_ = 0;
};

template <class T>
using TransferResult = boost::system::result<T, TransferError>;

}  // namespace vhb::transfer

template <>
struct fmt::formatter<vhb::transfer::TransferError> : fmt::formatter<std::string_view> {
  auto format(const vhb::transfer::TransferError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
