#pragma once
// How the two ends of a transfer's main stream speak after the offer: the
// sender's reading of the receiver's per-file results, and the receiver's
// refusal or failure report.
#include <cstdint>
#include <string>

#include "protocol/error_payload.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"
#include "transfer/transfer_error.hpp"

namespace vhb::transfer {

// The sender's result reader, owning the main stream's receiving half once
// the FileAccept was read. Success on Ack once each of the `file_count` files
// was reported verified; each file counts once, however often it is reported
// (file numbers outside the manifest count for nothing). FileVerified with ok
// = false is FileVerification for that file, FileCancel Rejected with its
// reason, the end of the stream Protocol "receiver closed early", a session
// failure (a peer's Error among them) Session, any other message Protocol
// "unexpected " and its type.
rt::Task<TransferResult<void>> read_transfer_results(session::SessionStreamReader reader, std::uint64_t file_count);
// The same on a half the caller keeps, to read the receiver's end afterwards;
// it must outlive the task.
rt::Task<TransferResult<void>> read_transfer_results_from(session::SessionStreamReader& reader,
                                                          std::uint64_t file_count);

// One Error message {code, message}, then the end of the stream; failures
// are ignored, the peer may be gone.
rt::Task<void> send_error_reply(session::SessionStreamWriter& writer, protocol::ErrorCode code, std::string message);

}  // namespace vhb::transfer
