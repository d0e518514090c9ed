/*
 * Runs the asking end of a print stream. A job goes through its file three times: to describe it,
 * to hash it and confirm its size, and to send it in pieces, the last from the descriptor the
 * second pass left open. The stream is opened only after the hash, and its order is fixed:
 * PrintSubmit, the peer's Ack, the PrintData pieces, then PrintResult. Blocking file work goes to
 * the worker pool while the coroutines wait, and each step's failure ends the job as a PrintError.
 */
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

// Used where the peer may answer with a refusal: its Error is mapped by code, while a failure of
// the stream itself stays a session error.
PrintError from_stream(const session::SessionError& error) {
  if (error.kind() == session::SessionError::Kind::PeerError) return print_error_from_peer(error);
  return PrintError::session(error);
}

}  // namespace

PrintError print_error_from_peer(const session::SessionError& error) {
  switch (error.error_code()) {
    // This case drops the peer's text; the other codes keep it.
    case protocol::ErrorCode::NotSupported: return PrintError::unavailable();
    case protocol::ErrorCode::BadRequest: return PrintError::invalid(error.text());
    default: return PrintError::failed(error.text());
  }
}

rt::Task<PrintError> error_after_failed_submit(SessionStream& stream, session::SessionError failure) {
  auto receiving = stream.recv_envelope();
  auto waited = co_await rt::with_deadline(rt::never_cancelled(), kSubmitErrorWait, std::move(receiving));
  // Three things must hold: something came before the deadline, it was a failure, and that failure
  // is the peer's Error. A timeout, an ordinary envelope or another stream failure falls back to
  // the first failure.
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
  // The reply is already in hand, so a failed close does not turn it into an error.
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*reply);
}

namespace {

// A piece's room in front for the PrintData record's head (map, key and the
// data's byte-string head take 11).
constexpr std::size_t kPieceHeadRoom = 16;

using PieceRead = rt::TaskHandle<rt::BlockingResult<PrintResultOf<void>>>;

// Reads `length` bytes at `offset` of the document into `piece` on the
// worker pool, while the piece before is on its way.
PieceRead start_piece_read(const rt::Executor& executor, const rt::WorkerPool& workers,
                           std::shared_ptr<const platform::UniqueFd> file,
                           std::shared_ptr<session::PayloadBuffer> piece, std::uint64_t offset, std::size_t length) {
  // The lambda holds its own shares of the file and the buffer, so both outlive a sender that
  // returns while a read is still running.
  auto reading = rt::run_blocking(workers, [file, piece, offset, length]() -> PrintResultOf<void> {
    piece->clear();
    // The bytes are written past the buffer's current end and count as content only after the
    // resize below, so `length` must stay within the kPrintDataChunk the buffer was made with.
    std::uint8_t* out = piece->tail().data();
    std::size_t done = 0;
    while (done < length) {
      // pread may return fewer bytes than asked, hence the loop; it takes an explicit offset and
      // leaves the descriptor's file position alone.
      const ssize_t n = ::pread(file->get(), out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return PrintError::io(std::error_code(errno, std::system_category()));
      // Shorter than it was read before the submission.
      if (n == 0) return PrintError::invalid(std::string(kFileChanged));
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
  // The first read starts before the loop so that each turn can begin by joining one. For an empty
  // document it has length 0, the loop never runs and no PrintData is sent.
  PieceRead reading =
      start_piece_read(executor, workers, file, pieces[0], 0, std::min<std::uint64_t>(kPrintDataChunk, size));
  // A job that ends early does not wait for a read it no longer needs.
  struct AbortOnExit {
    // A reference, because `reading` is reassigned for each piece and the one to abort is the
    // latest.
    PieceRead& read;
    ~AbortOnExit() { read.abort(); }
  } abort_on_exit{reading};
  std::size_t turn = 0;
  // For 2,500,000 bytes the pieces are 1,048,576, 1,048,576 and 402,848 long, taken from buffers
  // 0, 1 and 0.
  for (std::uint64_t offset = 0; offset < size; turn ^= 1) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPrintDataChunk, size - offset));
    auto joining = reading.join();
    auto joined = co_await std::move(joining);
    // The outer two layers tell whether the background task ran to its end; the innermost, checked
    // next, is the read's own error.
    if (!joined || !*joined) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
    if (!**joined) co_return (**joined).error();
    offset += length;
    // `offset` already points past the current piece, so this starts the following one. Its buffer
    // is free because the send that used it was awaited in the previous turn.
    if (offset < size)
      reading = start_piece_read(executor, workers, file, pieces[turn ^ 1], offset,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(kPrintDataChunk, size - offset)));
    session::PayloadBuffer& piece = *pieces[turn];
    // The head goes into the room kept in front of the data, so the piece need not be copied
    // behind it. It is encoded from `length`, which must match what was read.
    piece.prepend(session::encode_payload_head(PrintDataPayload{}, length));
    auto sending = writer.send_payload_in_place(MessageType::PrintData, piece);
    if (auto sent = co_await std::move(sending); !sent) co_return PrintError::session(sent.error());
  }
  co_return PrintResultOf<void>();
}

// The file read again after its description, to its end, with the digest
// taken in the same pass. The file stays open and its pieces are read once
// more as they are sent (from the page cache), so that the document is never
// held whole.
struct SecondRead {
  std::shared_ptr<const platform::UniqueFd> file;
  crypto::Blake3Digest digest;
};

PrintResultOf<SecondRead> read_document_again(const std::string& path, std::uint64_t described_size) {
  crypto::Blake3 hasher;
  // A byte beyond the described size is enough to tell that the file grew.
  auto read = read_document_file(path, described_size + 1,
                                 [&hasher](std::span<const std::uint8_t> piece) { hasher.update(piece); });
  if (!read) return read.error();
  // With 1000 bytes described the limit is 1001: a count of 900 means the file shrank, 1001 that
  // it grew.
  if (read->read != described_size) return PrintError::invalid(std::string(kFileChanged));
  return SecondRead{std::make_shared<const platform::UniqueFd>(std::move(read->file)), hasher.finalize()};
}

}  // namespace

rt::Task<PrintResultOf<PrintResult>> send_print_job(session::Session session, std::string path, PrintOptions options,
                                                    rt::WorkerPool workers) {
  // Bad options are refused before the disk or the session is touched.
  if (auto valid = validate_print_options(options); !valid) co_return valid.error();
  auto describing = rt::run_blocking(workers, [path] { return load_print_document(path); });
  auto described = co_await std::move(describing);
  if (!described) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (!*described) co_return described->error();
  auto sending = send_described_print_job(std::move(session), std::move(path), std::move(**described),
                                          std::move(options), std::move(workers));
  co_return co_await std::move(sending);
}

rt::Task<PrintResultOf<PrintResult>> send_described_print_job(session::Session session, std::string path,
                                                              PrintDocument document, PrintOptions options,
                                                              rt::WorkerPool workers) {
  auto reading = rt::run_blocking(workers, [path, size = document.size] { return read_document_again(path, size); });
  auto read = co_await std::move(reading);
  if (!read) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (!*read) co_return read->error();
  const SecondRead& again = **read;

  // Opened only now, so a file that is unreadable or has changed size fails without the other
  // device seeing a submission.
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Print);
  auto stream = co_await std::move(opening);
  if (!stream) co_return PrintError::session(stream.error());

  PrintSubmitPayload submit{document, options, std::vector<std::uint8_t>(again.digest.begin(), again.digest.end())};
  auto submitting = stream->send(MessageType::PrintSubmit, submit);
  if (auto submitted = co_await std::move(submitting); !submitted) {
    auto explaining = error_after_failed_submit(*stream, submitted.error());
    co_return co_await std::move(explaining);
  }
  // No document bytes leave before the Ack, so a refused job costs only the submission.
  auto awaiting_ack = stream->recv<session::EmptyPayload>(MessageType::Ack);
  if (auto acked = co_await std::move(awaiting_ack); !acked) co_return from_stream(acked.error());

  // `document.size` equals the number of bytes hashed, as the second read checked, so the pieces
  // cover the same length as the digest.
  auto sending = send_document(stream->writer(), again.file, document.size, workers);
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();

  auto receiving = stream->recv<PrintResult>(MessageType::PrintResult);
  auto result = co_await std::move(receiving);
  if (!result) co_return from_stream(result.error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*result);
}

}  // namespace vhb::print
