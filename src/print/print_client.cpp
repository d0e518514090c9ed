#include "print/print_client.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "print/print_payloads.hpp"
#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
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

namespace {

// A piece's room in front for the PrintData record's head (map, key and the
// data's byte-string head take 11).
constexpr std::size_t kPieceHeadRoom = 16;

using PieceRead = rt::TaskHandle<rt::BlockingResult<std::error_code>>;

// Reads `length` bytes at `offset` of the document into `piece` on the
// worker pool, while the piece before is on its way.
PieceRead start_piece_read(const rt::Executor& executor, const rt::WorkerPool& workers,
                           std::shared_ptr<const platform::UniqueFd> file,
                           std::shared_ptr<session::PayloadBuffer> piece, std::uint64_t offset, std::size_t length) {
  auto reading = rt::run_blocking(workers, [file, piece, offset, length]() -> std::error_code {
    piece->clear();
    std::uint8_t* out = piece->tail().data();
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(file->get(), out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno, std::system_category()};
      // Shorter than it was checked: the file changed since.
      if (n == 0) return std::make_error_code(std::errc::io_error);
      done += static_cast<std::size_t>(n);
    }
    piece->resize(length);
    return {};
  });
  return rt::spawn(executor, std::move(reading), false);
}

// The document as PrintData pieces, each read from the file into a buffer
// that has room for the record's heads, and sealed from there. Two buffers
// take turns: the next piece is read while this one is sent.
rt::Task<PrintResultOf<void>> send_document(session::SessionStreamWriter& writer,
                                            std::shared_ptr<const platform::UniqueFd> file, std::uint64_t size,
                                            rt::WorkerPool workers) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const std::array<std::shared_ptr<session::PayloadBuffer>, 2> pieces{
      std::make_shared<session::PayloadBuffer>(kPieceHeadRoom, kPrintDataChunk),
      std::make_shared<session::PayloadBuffer>(kPieceHeadRoom, kPrintDataChunk)};
  PieceRead reading =
      start_piece_read(executor, workers, file, pieces[0], 0, std::min<std::uint64_t>(kPrintDataChunk, size));
  // A job that ends early does not wait for a read it no longer needs.
  struct AbortOnExit {
    PieceRead& read;
    ~AbortOnExit() { read.abort(); }
  } abort_on_exit{reading};
  std::size_t turn = 0;
  for (std::uint64_t offset = 0; offset < size; turn ^= 1) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPrintDataChunk, size - offset));
    auto joining = reading.join();
    auto joined = co_await std::move(joining);
    if (!joined || !*joined) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
    if (**joined) co_return PrintError::io(**joined);
    offset += length;
    if (offset < size)
      reading = start_piece_read(executor, workers, file, pieces[turn ^ 1], offset,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(kPrintDataChunk, size - offset)));
    session::PayloadBuffer& piece = *pieces[turn];
    piece.prepend(session::encode_payload_head(PrintDataPayload{}, length));
    auto sending = writer.send_payload_in_place(MessageType::PrintData, piece);
    if (auto sent = co_await std::move(sending); !sent) co_return PrintError::session(sent.error());
  }
  co_return PrintResultOf<void>();
}

}  // namespace

rt::Task<PrintResultOf<PrintResult>> send_print_job(session::Session session, std::string path, PrintOptions options,
                                                    rt::WorkerPool workers) {
  if (auto valid = validate_print_options(options); !valid) co_return valid.error();
  // The digest is taken in the same pass as the checks, piece by piece while
  // each is in the cache; the file stays open and its pieces are read again
  // as they are sent (from the page cache), so the document is never held
  // whole. A file changed in between fails the other device's hash check.
  struct Checked {
    OpenedPrintDocument opened;
    crypto::Blake3Digest digest;
  };
  auto checking = rt::run_blocking(workers, [path]() -> PrintResultOf<Checked> {
    crypto::Blake3 hasher;
    auto opened = open_print_document(path, [&hasher](std::span<const std::uint8_t> piece) { hasher.update(piece); });
    if (!opened) return opened.error();
    return Checked{std::move(*opened), hasher.finalize()};
  });
  auto checked = co_await std::move(checking);
  if (!checked) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (!*checked) co_return checked->error();
  const PrintDocument& document = (*checked)->opened.document;
  if ((*checked)->opened.read != document.size) co_return PrintError::io(std::make_error_code(std::errc::io_error));
  const auto file = std::make_shared<const platform::UniqueFd>(std::move((*checked)->opened.file));
  const auto& digest = (*checked)->digest;

  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Print);
  auto stream = co_await std::move(opening);
  if (!stream) co_return PrintError::session(stream.error());

  PrintSubmitPayload submit{document, options, std::vector<std::uint8_t>(digest.begin(), digest.end())};
  auto submitting = stream->send(MessageType::PrintSubmit, submit);
  if (auto submitted = co_await std::move(submitting); !submitted) {
    auto explaining = error_after_failed_submit(*stream, submitted.error());
    co_return co_await std::move(explaining);
  }
  auto awaiting_ack = stream->recv<session::EmptyPayload>(MessageType::Ack);
  if (auto acked = co_await std::move(awaiting_ack); !acked) co_return from_stream(acked.error());

  auto sending = send_document(stream->writer(), file, document.size, workers);
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();

  auto receiving = stream->recv<PrintResult>(MessageType::PrintResult);
  auto result = co_await std::move(receiving);
  if (!result) co_return from_stream(result.error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*result);
}

}  // namespace vhb::print
