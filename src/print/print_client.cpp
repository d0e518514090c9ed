#include "print/print_client.hpp"

#include <utility>
#include <vector>

#include "codec/cbor_writer.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "print/print_payloads.hpp"
#include "rt/deadline.hpp"
#include "session/feature_stream.hpp"

namespace vhb::print {

namespace {

using protocol::MessageType;
using session::SessionStream;

PrintError from_stream(const session::SessionError& error) {
  if (error.kind() == session::SessionError::Kind::PeerError) return print_error_from_peer(error);
  return PrintError::session(error);
}

}  // namespace

PrintError print_error_from_peer(const session::SessionError& error) {
  switch (error.error_code()) {
    case protocol::ErrorCode::NotSupported: return PrintError::unavailable();
    case protocol::ErrorCode::BadRequest: return PrintError::invalid(error.text());
    default: return PrintError::failed(error.text());
  }
}

rt::Task<PrintError> error_after_failed_submit(SessionStream& stream, session::SessionError failure) {
  auto receiving = stream.recv_envelope();
  auto waited = co_await rt::with_deadline(rt::never_cancelled(), kSubmitErrorWait, std::move(receiving));
  if (waited && !*waited && waited->error().kind() == session::SessionError::Kind::PeerError)
    co_return print_error_from_peer(waited->error());
  co_return PrintError::session(std::move(failure));
}

rt::Task<PrintResultOf<PrintersReply>> query_printers(session::Session session, std::optional<PrintDocument> document) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Print);
  auto stream = co_await std::move(opening);
  if (!stream) co_return PrintError::session(stream.error());
  auto sending = stream->send(MessageType::PrintQuery, PrintQueryPayload{std::move(document)});
  if (auto sent = co_await std::move(sending); !sent) co_return PrintError::session(sent.error());
  auto receiving = stream->recv<PrintersReply>(MessageType::Printers);
  auto reply = co_await std::move(receiving);
  if (!reply) co_return PrintError::session(reply.error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*reply);
}

rt::Task<PrintResultOf<PrintResult>> send_print_job(session::Session session, std::string path, PrintOptions options,
                                                    rt::WorkerPool workers) {
  if (auto valid = validate_print_options(options); !valid) co_return valid.error();
  // The digest is taken in the same pass as the read, while the bytes are
  // still in the cache.
  struct Read {
    LoadedPrintDocument loaded;
    crypto::Blake3Digest digest;
  };
  auto reading = rt::run_blocking(workers, [path]() -> PrintResultOf<Read> {
    auto loaded = load_print_document_with_bytes(path);
    if (!loaded) return loaded.error();
    const auto digest = crypto::blake3_hash(codec::as_bytes(loaded->bytes));
    return Read{std::move(*loaded), digest};
  });
  auto read = co_await std::move(reading);
  if (!read) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (!*read) co_return read->error();
  const auto bytes = codec::as_bytes((*read)->loaded.bytes);
  const auto& digest = (*read)->digest;

  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Print);
  auto stream = co_await std::move(opening);
  if (!stream) co_return PrintError::session(stream.error());

  PrintSubmitPayload submit{(*read)->loaded.document, options, std::vector<std::uint8_t>(digest.begin(), digest.end())};
  auto submitting = stream->send(MessageType::PrintSubmit, submit);
  if (auto submitted = co_await std::move(submitting); !submitted) {
    auto explaining = error_after_failed_submit(*stream, submitted.error());
    co_return co_await std::move(explaining);
  }
  auto awaiting_ack = stream->recv<session::EmptyPayload>(MessageType::Ack);
  if (auto acked = co_await std::move(awaiting_ack); !acked) co_return from_stream(acked.error());

  for (std::size_t offset = 0; offset < bytes.size(); offset += kPrintDataChunk) {
    const auto piece = bytes.subspan(offset, std::min(kPrintDataChunk, bytes.size() - offset));
    auto sending = stream->writer().send_payload(MessageType::PrintData, codec::encode_bytes_map("data", piece));
    if (auto sent = co_await std::move(sending); !sent) co_return PrintError::session(sent.error());
  }

  auto receiving = stream->recv<PrintResult>(MessageType::PrintResult);
  auto result = co_await std::move(receiving);
  if (!result) co_return from_stream(result.error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*result);
}

}  // namespace vhb::print
