#include "transfer/transfer_error.hpp"

#include <utility>

namespace vhb::transfer {

TransferError TransferError::session(session::SessionError error) {
  TransferError e;
  e.kind_ = Kind::Session;
  e.session_ = std::move(error);
  return e;
}

TransferError TransferError::io(std::error_code error) {
  TransferError e;
  e.kind_ = Kind::Io;
  e.io_ = error;
  return e;
}

TransferError TransferError::source_io(std::string path, std::error_code error) {
  TransferError e = io(error);
  e.path_ = std::move(path);
  return e;
}

TransferError TransferError::unsafe_path(UnsafePath error) {
  TransferError e;
  e.kind_ = Kind::UnsafePath;
  e.unsafe_ = std::move(error);
  return e;
}

TransferError TransferError::invalid_manifest(std::string text) {
  TransferError e;
  e.kind_ = Kind::InvalidManifest;
  e.text_ = std::move(text);
  return e;
}

TransferError TransferError::rejected(std::string refusal) {
  TransferError e;
  e.kind_ = Kind::Rejected;
  e.text_ = std::move(refusal);
  return e;
}

TransferError TransferError::chunk_verification(std::uint64_t chunk, std::uint32_t file) {
  TransferError e;
  e.kind_ = Kind::ChunkVerification;
  e.chunk_ = chunk;
  e.file_ = file;
  return e;
}

TransferError TransferError::file_verification(std::uint32_t file) {
  TransferError e;
  e.kind_ = Kind::FileVerification;
  e.file_ = file;
  return e;
}

TransferError TransferError::protocol(std::string text) {
  TransferError e;
  e.kind_ = Kind::Protocol;
  e.text_ = std::move(text);
  return e;
}

TransferError TransferError::cancelled() { return {}; }

std::string TransferError::display() const {
  switch (kind_) {
    case Kind::Session: return "session: " + session_.display();
    case Kind::Io: return path_.empty() ? "io: " + io_.message() : "io: " + path_ + ": " + io_.message();
    case Kind::UnsafePath: return "unsafe path in manifest: " + unsafe_.display();
    case Kind::InvalidManifest: return "invalid manifest: " + text_;
    case Kind::Rejected: return "rejected by receiver: " + text_;
    case Kind::ChunkVerification: return fmt::format("chunk {} of file {} failed verification", chunk_, file_);
    case Kind::FileVerification: return fmt::format("file {} failed whole-file verification", file_);
    case Kind::Protocol: return "protocol: " + text_;
    case Kind::Cancelled: return "cancelled";
  }
  return {};
}

std::optional<protocol::ErrorCode> TransferError::peer_code() const {
  switch (kind_) {
    case Kind::ChunkVerification:
    case Kind::FileVerification:
    case Kind::Protocol: return protocol::ErrorCode::BadRequest;
    case Kind::Io:
    case Kind::UnsafePath:
    case Kind::InvalidManifest:
    case Kind::Rejected: return protocol::ErrorCode::Internal;
    case Kind::Session:
    case Kind::Cancelled: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Errors of a path itself, which stay the same however often it is asked for:
// nothing there, a file where a folder should be, no right to read it, a
// loop of links, a name too long.
bool is_error_of_the_path(const std::error_code& error) {
  for (const auto e : {std::errc::no_such_file_or_directory, std::errc::not_a_directory, std::errc::permission_denied,
                       std::errc::operation_not_permitted, std::errc::too_many_symbolic_link_levels,
                       std::errc::filename_too_long}) {
    if (error == e) return true;
  }
  return false;
}

}  // namespace

bool TransferError::is_interruption() const {
  using SK = session::SessionError::Kind;
  using TK = transport::TransportError::Kind;
  switch (kind_) {
    case Kind::Io: return path_.empty() || !is_error_of_the_path(io_);
    case Kind::ChunkVerification: return true;
    case Kind::Session: {
      const auto k = session_.kind();
      if (k == SK::Closed || k == SK::Truncated) return true;
      if (k != SK::Transport) return false;
      const auto t = session_.transport_error().kind();
      return t == TK::TimedOut || t == TK::Closed || t == TK::Io;
    }
    default: return false;
  }
}

}  // namespace vhb::transfer
