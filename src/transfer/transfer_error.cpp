/*
 * Builds the errors a transfer can end with and answers what the rest of the program asks of them:
 * which code the peer gets, and whether the failure counts as an interruption. The factories fix
 * the kind and its text, and some also attach the cause, such as the system error or the session
 * error. The queries decide from the kind first and read an attached cause only for the kind it
 * belongs to.
 */
#include "transfer/transfer_error.hpp"

#include <utility>

namespace vhb::transfer {

TransferError TransferError::session(session::SessionError error) {
  return keeping<Kind::Session>(&TransferError::session_, std::move(error));
}

TransferError TransferError::io(std::error_code error) {
  return make<Kind::Io>(error.message()).with(&TransferError::io_, error);
}

// An empty path falls back to io(), which leaves own_file_ alone. With a path, the text becomes
// "path: message" and own_file_ is set, which makes is_interruption() look at the error code
// itself.
TransferError TransferError::source_io(std::string_view path, std::error_code error) {
  if (path.empty()) return io(error);
  return make<Kind::Io>(fmt::format("{}: {}", path, error.message()))
      .with(&TransferError::io_, error)
      .with(&TransferError::own_file_, true);
}

TransferError TransferError::unsafe_path(const UnsafePath& error) { return make<Kind::UnsafePath>(error); }
TransferError TransferError::invalid_manifest(std::string_view text) { return make<Kind::InvalidManifest>(text); }
TransferError TransferError::rejected(std::string_view refusal) { return make<Kind::Rejected>(refusal); }
TransferError TransferError::file_verification(std::uint32_t file) {
  return make<Kind::FileVerification>(file).with(&TransferError::file_, file);
}
TransferError TransferError::protocol(std::string_view text) { return make<Kind::Protocol>(text); }
TransferError TransferError::cancelled() { return make<Kind::Cancelled>(); }
TransferError TransferError::not_enough_space(std::uint64_t needed, std::uint64_t available) {
  return make<Kind::NotEnoughSpace>(needed, available);
}

// Comparing with std::errc matches by meaning, so the system's ENOSPC counts. Kind::NotEnoughSpace
// gives false here, as it is a separate kind.
bool TransferError::is_out_of_space() const { return kind() == Kind::Io && io_ == std::errc::no_space_on_device; }

TransferError TransferError::chunk_verification(std::uint64_t chunk, std::uint32_t file) {
  return make<Kind::ChunkVerification>(chunk, file);
}

std::optional<protocol::ErrorCode> TransferError::peer_code() const {
  switch (kind()) {
    case Kind::ChunkVerification:
    case Kind::FileVerification:
    case Kind::Protocol: return protocol::ErrorCode::BadRequest;
    case Kind::Io:
    case Kind::UnsafePath:
    case Kind::InvalidManifest:
    case Kind::Rejected: return protocol::ErrorCode::Internal;
    case Kind::NotEnoughSpace: return protocol::ErrorCode::TooLarge;
    case Kind::Session:
    case Kind::Cancelled: return std::nullopt;
  }
  // Reached only if the kind holds a value outside the cases above.
  return std::nullopt;
}

namespace {

// Errors of a path itself, which stay the same however often it is asked for:
// nothing there, a file where a folder should be, no right to read it, a
// loop of links, a name too long.
bool is_error_of_the_path(const std::error_code& error) {
  for (const auto e :
       {std::errc::no_such_file_or_directory, std::errc::not_a_directory, std::errc::permission_denied,
        std::errc::operation_not_permitted, std::errc::too_many_symbolic_link_levels, std::errc::filename_too_long}) {
    if (error == e) return true;
  }
  return false;
}

}  // namespace

bool TransferError::is_interruption() const {
  using SK = session::SessionError::Kind;
  using TK = transport::TransportError::Kind;
  switch (kind()) {
    // Permission denied from source_io() gives false, but the same code from io() gives true.
    case Kind::Io: return !own_file_ || !is_error_of_the_path(io_);
    case Kind::ChunkVerification: return true;
    case Kind::Session: {
      const auto k = session_.kind();
      if (k == SK::Closed || k == SK::Truncated) return true;
      // The transport error is read only once the session error is known to be of that kind.
      if (k != SK::Transport) return false;
      const auto t = session_.transport_error().kind();
      return t == TK::TimedOut || t == TK::Closed || t == TK::Io;
    }
    // A newly added kind lands here and is no interruption until it gets its own case.
    default: return false;
  }
}

}  // namespace vhb::transfer
