/*
 * Turns the receiver's messages into one outcome for the sender, and sends the error reply. The
 * loop takes one envelope at a time, decodes its payload and marks good files in a set sized by
 * the manifest; the first message that settles the outcome ends it, even with other files still
 * unreported.
 */
#include "transfer/transfer_results.hpp"

#include <utility>
#include <vector>

#include "session/error_reply.hpp"
#include "session/payloads.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {

namespace {

// The files reported good, each counted once.
class VerifiedFiles {
 public:
  // With a count of 0, all() holds from the start, so an Ack alone is success.
  explicit VerifiedFiles(std::uint64_t count) : seen_(static_cast<std::size_t>(count), false), total_(count) {}
  void add(std::uint32_t file) {
    // The range check must come first, since the number comes from the peer and indexes seen_.
    // Skipping repeats keeps count_ honest: of 3 files, reports for 0, 0 and 1 count 2.
    if (file >= total_ || seen_[file]) return;
    seen_[file] = true;
    ++count_;
  }
  bool all() const { return count_ == total_; }

 private:
  std::vector<bool> seen_;
  std::uint64_t total_;
  std::uint64_t count_ = 0;
};

// A payload that does not decode becomes a Session error, like a failed read of the stream.
template <class T>
TransferResult<T> decode(const protocol::Envelope& e) {
  auto v = session::decode_payload<T>(e.p);
  if (!v) return TransferError::session(v.error());
  return std::move(*v);
}

}  // namespace

// The reader lives in this coroutine's frame, which waits for the inner task, so the reference
// handed on stays valid.
rt::Task<TransferResult<void>> read_transfer_results(session::SessionStreamReader reader, std::uint64_t file_count) {
  auto reading = read_transfer_results_from(reader, file_count);
  co_return co_await std::move(reading);
}

rt::Task<TransferResult<void>> read_transfer_results_from(session::SessionStreamReader& reader,
                                                          std::uint64_t file_count) {
  using protocol::MessageType;
  VerifiedFiles verified(file_count);
  for (;;) {
    auto next = co_await reader.recv_envelope();
    if (!next) co_return TransferError::session(next.error());
    if (!*next) co_return TransferError::protocol("receiver closed early");
    // Refers into next, so it is good for this round of the loop only.
    const protocol::Envelope& e = **next;
    switch (e.ty) {
      case MessageType::FileVerified: {
        auto v = decode<FileVerified>(e);
        if (!v) co_return v.error();
        if (!v->ok) co_return TransferError::file_verification(v->file);
        verified.add(v->file);
        break;
      }
      case MessageType::FileCancel: {
        auto c = decode<FileCancel>(e);
        if (!c) co_return c.error();
        co_return TransferError::rejected(std::move(c->reason));
      }
      case MessageType::Ack:
        // Order matters: an Ack that overtakes the last FileVerified is a protocol error, not a
        // reason to wait.
        if (verified.all()) co_return TransferResult<void>{};
        co_return TransferError::protocol("ack before all files verified");
      default: co_return TransferError::protocol("unexpected " + std::string(protocol::message_kind_name(e.ty)));
    }
  }
}

// The writer is held by reference and must outlive the task.
rt::Task<void> send_error_reply(session::SessionStreamWriter& writer, protocol::ErrorCode code, std::string message) {
  protocol::ErrorPayload payload{code, std::move(message)};
  auto reply = session::reply_error(writer, std::move(payload));
  co_await std::move(reply);
}

}  // namespace vhb::transfer
