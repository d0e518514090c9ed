#pragma once
// The one error of file transfer; its text is what the user sees (after
// "transfer: " where it travels inside the node's error).
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"
#include "protocol/error_payload.hpp"
#include "session/session_error.hpp"
#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

class TransferError : public error::Shape<TransferError> {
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
    NotEnoughSpace,
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Cancelled, "cancelled"},
      {Kind::Session, "session: {}"},
      {Kind::Io, "io: {}"},  // the system's text, after the path it is about if any
      {Kind::UnsafePath, "unsafe path in manifest: {}"},
      {Kind::InvalidManifest, "invalid manifest: {}"},
      {Kind::Rejected, "rejected by receiver: {}"},  // the refusal
      {Kind::ChunkVerification, "chunk {} of file {} failed verification"},
      {Kind::FileVerification, "file {} failed whole-file verification"},
      {Kind::Protocol, "protocol: {}"},
      // Bytes the rest of the offer takes on disk, bytes free there.
      {Kind::NotEnoughSpace, "not enough space: {} bytes needed, {} bytes free"},
  };

  static TransferError session(session::SessionError error);
  static TransferError io(std::error_code error);
  // An io error about one of this device's own files or folders being sent.
  static TransferError source_io(std::string_view path, std::error_code error);
  static TransferError unsafe_path(const UnsafePath& error);
  static TransferError invalid_manifest(std::string_view text);
  static TransferError rejected(std::string_view refusal);
  static TransferError chunk_verification(std::uint64_t chunk, std::uint32_t file);
  static TransferError file_verification(std::uint32_t file);
  static TransferError protocol(std::string_view text);
  static TransferError cancelled();
  // The receiver refuses an offer it has no room for, before its first byte.
  static TransferError not_enough_space(std::uint64_t needed, std::uint64_t available);

  const session::SessionError& session_error() const { return session_; }
  // The system's error of Io.
  const std::error_code& io_error() const { return io_; }
  // An Io error of a disk that is full.
  bool is_out_of_space() const;
  // The file a FileVerification is about (its index in the manifest).
  std::uint32_t file() const { return file_; }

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
  session::SessionError session_;
  std::error_code io_;
  bool own_file_ = false;  // an Io error about a local file or folder being sent
  std::uint32_t file_ = 0;
};

template <class T>
using TransferResult = boost::system::result<T, TransferError>;

}  // namespace vhb::transfer
