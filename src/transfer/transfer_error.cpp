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
    case Kind::Io: return "io: " + io_.message();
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

}  // namespace vhb::transfer
