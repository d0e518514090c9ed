/*
 * Turns failures of file steps into session errors, sends error replies and builds the staging
 * name beside a destination.
 */
#include "sync/exchange_steps.hpp"

#include <string_view>

#include "codec/text.hpp"
#include "sync/file_helpers.hpp"
#include "session/error_reply.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using session::ExtendedError;
using session::SessionStream;

ExtendedError io_error(const SyncIoError& e) {
  // A refusal keeps its own words, which its code alone would lose; a system error travels as the
  // code.
  if (e.kind() == SyncIoError::Kind::refusal) return ExtendedError::io_message(e.display());
  return ExtendedError::io(e.code());
}

ExtendedError task_failed() { return ExtendedError::failed("background task failed"); }

// The error reply; the text is owned by the call, whatever the caller built it from.
rt::Task<void> refuse(SessionStream& stream, ErrorCode code, std::string message) {
  auto replying = session::reply_error(stream, code, std::string_view(message));
  co_await std::move(replying);
}

fs::path staging_path(const fs::path& destination) {
  // "docs/a.txt" becomes "docs/.a.txt" plus kStagingSuffix, in the same folder, so the later move
  // need not cross file systems.
  return beside(destination,
                [](std::string_view name) { return "." + codec::utf8_lossy(name) + std::string(kStagingSuffix); });
}

}  // namespace vhb::sync
