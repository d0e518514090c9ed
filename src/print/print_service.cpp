#include "print/print_service.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "log/log.hpp"
#include "platform/unique_fd.hpp"
#include "platform/private_dir.hpp"
#include "print/document_checks.hpp"
#include "print/print_payloads.hpp"
#include "print/printers_reply.hpp"
#include "print/recommendation.hpp"
#include "protocol/error_payload.hpp"
#include "rt/deadline.hpp"
#include "rt/semaphore.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

namespace {

using protocol::MessageType;
using session::SessionStream;

constexpr std::string_view kLogTarget = "vhb_print";

rt::Semaphore& job_permits() {
  static rt::Semaphore permits(kPrintJobPermits);
  return permits;
}

std::atomic<std::uint64_t> spool_counter{0};

protocol::ErrorPayload refusal_payload(const PrintError& error) {
  switch (error.kind()) {
    case PrintError::Kind::Invalid: return {protocol::ErrorCode::BadRequest, error.text()};
    case PrintError::Kind::Unavailable: return {protocol::ErrorCode::NotSupported, error.display()};
    default: return {protocol::ErrorCode::Internal, error.display()};
  }
}

// The Error message and our end, both best effort: the stream may be broken.
rt::Task<PrintServeResult> refuse(SessionStream& stream, PrintError error) {
  auto sending = stream.send(MessageType::Error, refusal_payload(error));
  (void)co_await std::move(sending);
  auto finishing = stream.finish();
  (void)co_await std::move(finishing);
  co_return error;
}

rt::Task<PrintServeResult> answer_query(SessionStream& stream, PrintBackend& backend,
                                        std::optional<PrintDocument> document) {
  auto listing = backend.list_printers();
  auto listed = co_await std::move(listing);
  PrintersReply reply;
  if (!listed) {
    VHB_LOG_WARN(kLogTarget, "listing printers failed", log::field("error", listed.error()));
  } else {
    reply.available = backend.available();
    reply.printers = std::move(*listed);
    reply.recommendation = recommend_printer(reply.printers, document ? &*document : nullptr);
  }
  auto sending = stream.send(MessageType::Printers, reply);
  auto sent = co_await std::move(sending);
  if (!sent) co_return PrintError::session(sent.error());
  auto closing = stream.close();
  (void)co_await std::move(closing);
  co_return std::optional<PrintJobSummary>{};
}

// Steps before any printer is looked at; the submission's name is cleaned.
PrintResultOf<void> check_submission(PrintSubmitPayload& submit, const PrintBackend& backend) {
  if (auto valid = validate_print_options(submit.options); !valid) return valid.error();
  submit.doc.name = sanitize_document_name(submit.doc.name);
  if (submit.doc.size == 0 || submit.doc.size > kMaxDocumentBytes || submit.hash.size() != crypto::blake3_digest_size)
    return PrintError::invalid("invalid document size");
  if (!backend.available()) return PrintError::unavailable();
  return {};
}

PrintResultOf<std::string> choose_printer(const std::vector<Printer>& printers, const PrintSubmitPayload& submit) {
  if (!submit.options.printer) {
    const auto recommended = recommend_printer(printers, &submit.doc);
    if (!recommended || !recommended->printer) return PrintError::failed("no printers installed");
    return *recommended->printer;
  }
  const auto& wanted = *submit.options.printer;
  for (const auto& printer : printers) {
    if (printer.name == wanted) return printer.name;
  }
  return PrintError::invalid("no printer named " + codec::debug_quoted(wanted));
}

// One PrintData piece where it arrived: the message it was read into (taken
// from the stream) and the data's place in it, so that it is hashed and
// written without a copy.
struct ArrivedPiece {
  session::MessageBuffer message;
  codec::BorrowedBytes payload;
  ReceivedPrintData record;
  std::span<const std::uint8_t> data() const { return record.data.view; }
};
using PieceBatch = std::vector<ArrivedPiece>;

// The document as it arrives: hashed, sniffed and written to a temporary
// spool file batch by batch on the worker pool, so that a large job is never
// held whole in memory and the disk keeps up with the network. The temporary
// file goes with this object unless it was renamed to its spool name, so a
// job that fails at any step (a write cut short included) leaves nothing.
class SpoolSink {
 public:
  SpoolSink(std::filesystem::path dir, std::uint64_t counter)
      : dir_(std::move(dir)), temp_(dir_ / fmt::format(".incoming-{}", counter)) {}
  SpoolSink(const SpoolSink&) = delete;
  SpoolSink& operator=(const SpoolSink&) = delete;
  ~SpoolSink() {
    if (kept_ || !fd_.open()) return;
    fd_.reset();
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }

  // Runs on the worker pool, one batch of pieces at a time.
  std::error_code take(const PieceBatch& batch) {
    if (!fd_.open()) {
      // The spool lies in the data directory: as private as it is.
      if (auto error = platform::create_directories_like_parent(dir_)) return error;
      fd_ = platform::UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!fd_.open()) return {errno, std::generic_category()};
    }
    for (const auto& piece : batch) {
      if (auto error = take_piece(piece.data())) return error;
    }
    return {};
  }

  crypto::Blake3Digest digest() const { return hasher_.finalize(); }

  // What the whole document is (a text document holds no NUL anywhere).
  std::optional<DocumentKind> kind() const { return scan_.kind(); }

  std::uint8_t first_byte() const { return scan_.first_byte(); }

  // Gives the file its spool name; from then on it belongs to the back end.
  std::error_code keep_as(const std::filesystem::path& path) {
    fd_.reset();
    std::error_code error;
    std::filesystem::rename(temp_, path, error);
    if (error) {
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
    }
    kept_ = true;
    return error;
  }

 private:
  std::error_code take_piece(std::span<const std::uint8_t> bytes) {
    scan_.add(bytes);
    hasher_.update(bytes);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno, std::generic_category()};
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::filesystem::path dir_;
  std::filesystem::path temp_;
  platform::UniqueFd fd_;
  crypto::Blake3 hasher_;
  DocumentScan scan_{false};  // the pages were the sender's estimate
  bool kept_ = false;
};

// Bytes gathered from PrintData pieces before they go to the worker pool: one
// full piece. Larger batches were no faster and hold more buffers.
constexpr std::size_t kSpoolBatch = 1024 * 1024;

// A batch's write, and the batch given back: its message buffers are read
// into again, so that a job does not fault in fresh memory for every piece.
struct WrittenBatch {
  std::error_code error;
  PieceBatch batch;
};
using SpoolWrite = rt::TaskHandle<rt::BlockingResult<WrittenBatch>>;

rt::Task<PrintResultOf<void>> finish_spool_write(SpoolWrite write, std::vector<session::MessageBuffer>& spare) {
  auto joining = write.join();
  auto joined = co_await std::move(joining);
  if (!joined || !*joined) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  WrittenBatch& written = **joined;
  if (written.error) co_return PrintError::io(written.error);
  for (auto& piece : written.batch) spare.push_back(std::move(piece.message));
  co_return PrintResultOf<void>();
}

// The next PrintData piece, read into a spare buffer when there is one.
rt::Task<PrintResultOf<ArrivedPiece>> receive_piece(session::SessionStreamReader& reader,
                                                    std::vector<session::MessageBuffer>& spare) {
  if (!spare.empty()) {
    reader.give_back(std::move(spare.back()));
    spare.pop_back();
  }
  auto receiving = reader.recv_payload_view(MessageType::PrintData);
  auto waited = co_await rt::with_deadline(rt::never_cancelled(), kPrintDataWait, std::move(receiving));
  if (!waited) co_return PrintError::failed("no document data arrived for 60 seconds");
  auto& payload = *waited;
  if (!payload) co_return PrintError::session(payload.error());
  ArrivedPiece piece;
  piece.message = reader.take_message();
  piece.payload = std::move(*payload);
  auto record = session::decode_payload<ReceivedPrintData>(piece.payload.view);
  if (!record) co_return PrintError::session(record.error());
  piece.record = std::move(*record);
  co_return std::move(piece);
}

// Reads PrintData pieces until the announced size is reached; each batch is
// hashed and written while the next one arrives.
rt::Task<PrintResultOf<void>> receive_document(SessionStream& stream, std::shared_ptr<SpoolSink> sink,
                                               std::uint64_t size, rt::WorkerPool workers) {
  const auto executor = co_await boost::asio::this_coro::executor;
  SpoolWrite writing;
  // A job that ends early does not wait for a write it no longer needs.
  struct AbortOnExit {
    SpoolWrite& write;
    ~AbortOnExit() { write.abort(); }
  } abort_on_exit{writing};
  std::vector<session::MessageBuffer> spare;
  PieceBatch batch;
  std::size_t batch_bytes = 0;
  std::uint64_t received = 0;
  while (received < size) {
    auto receiving = receive_piece(stream.reader(), spare);
    auto piece = co_await std::move(receiving);
    if (!piece) co_return piece.error();
    const std::size_t length = piece->data().size();
    if (length == 0 || length > size - received) co_return PrintError::invalid("more data than announced");
    received += length;
    batch_bytes += length;
    batch.push_back(std::move(*piece));
    if (batch_bytes < kSpoolBatch && received < size) continue;
    if (writing.valid()) {
      auto finishing = finish_spool_write(writing, spare);
      if (auto finished = co_await std::move(finishing); !finished) co_return finished.error();
    }
    auto write = rt::run_blocking(workers, [sink, batch = std::move(batch)]() mutable {
      auto error = sink->take(batch);
      return WrittenBatch{error, std::move(batch)};
    });
    writing = rt::spawn(executor, std::move(write), false);
    batch = PieceBatch();
    batch_bytes = 0;
  }
  auto finishing = finish_spool_write(writing, spare);
  co_return co_await std::move(finishing);
}

struct ReceivedFacts {
  crypto::Blake3Digest digest{};
  std::optional<DocumentKind> kind;
};

PrintResult result_of(BackendResult<PrintOutcome> printed, std::string printer) {
  PrintResult result;
  result.printer = std::move(printer);
  if (!printed) {
    result.message = printed.error();
    return result;
  }
  result.ok = true;
  result.job = std::move(printed->job);
  result.message = std::move(printed->message);
  result.applied = std::move(printed->applied);
  result.ignored = std::move(printed->ignored);
  return result;
}

// A job either reached the back end or is refused. Everything the job holds
// (its permit, the document's memory) is gone once this returns, so a
// refusal is sent only after they were given back.
rt::Task<PrintResultOf<PrintJobSummary>> run_job(SessionStream& stream, std::shared_ptr<PrintBackend> backend,
                                                 std::filesystem::path spool_dir, rt::WorkerPool workers,
                                                 PrintSubmitPayload submit) {
  if (auto checked = check_submission(submit, *backend); !checked) co_return checked.error();
  auto listing = backend->list_printers();
  auto listed = co_await std::move(listing);
  if (!listed) co_return PrintError::failed(listed.error());
  auto chosen = choose_printer(*listed, submit);
  if (!chosen) co_return chosen.error();

  auto acquiring = job_permits().acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit) co_return PrintError::failed("print jobs are shutting down");
  auto acking = stream.send_empty(MessageType::Ack);
  if (auto acked = co_await std::move(acking); !acked) co_return PrintError::session(acked.error());

  const auto counter = spool_counter.fetch_add(1);
  auto sink = std::make_shared<SpoolSink>(spool_dir, counter);
  auto receiving = receive_document(stream, sink, submit.doc.size, workers);
  if (auto received = co_await std::move(receiving); !received) co_return received.error();

  auto examining = rt::run_blocking(workers, [sink] { return ReceivedFacts{sink->digest(), sink->kind()}; });
  auto examined = co_await std::move(examining);
  if (!examined) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (!std::equal(examined->digest.begin(), examined->digest.end(), submit.hash.begin(), submit.hash.end()))
    co_return PrintError::invalid("document hash mismatch");
  if (!examined->kind) co_return PrintError::invalid(std::string(kUnprintableKind));
  if (*examined->kind != submit.doc.kind) co_return PrintError::invalid("document type does not match its content");

  const auto path = spool_dir / spool_file_name(examined->digest, counter, *examined->kind, sink->first_byte());
  auto keeping = rt::run_blocking(workers, [sink, path] { return sink->keep_as(path); });
  auto kept = co_await std::move(keeping);
  if (!kept) co_return PrintError::io_text(std::string(kBackgroundTaskFailed));
  if (*kept) co_return PrintError::io(*kept);
  sink.reset();  // the back end reads the spool file

  PrintJob job{path, submit.doc, *chosen, submit.options};
  job.options.printer = *chosen;
  auto printing = backend->print(std::move(job));
  auto printed = co_await std::move(printing);
  backend->release_document(path);
  permit->release();

  PrintJobSummary summary{submit.doc.name, result_of(std::move(printed), *chosen)};
  auto sending = stream.send(MessageType::PrintResult, summary.result);
  if (auto sent = co_await std::move(sending); !sent) {
    // The job printed: the caller still learns so, and the failure is noted.
    VHB_LOG_WARN(kLogTarget, "the print result could not be sent", log::field("error", sent.error().display()));
    co_return summary;
  }
  auto closing = stream.close();
  (void)co_await std::move(closing);
  co_return summary;
}

}  // namespace

std::string spool_file_name(std::span<const std::uint8_t> digest, std::uint64_t counter, DocumentKind kind,
                            std::uint8_t first_byte) {
  std::string_view ext = "pdf";
  switch (kind) {
    case DocumentKind::pdf: ext = "pdf"; break;
    case DocumentKind::image: ext = first_byte == 0x89 ? "png" : "jpg"; break;
    case DocumentKind::text: ext = "txt"; break;
    case DocumentKind::hwp: ext = first_byte == 0x50 ? "hwpx" : "hwp"; break;
  }
  return fmt::format("{}-{}.{}", codec::lower_hex(digest.first(std::min<std::size_t>(8, digest.size()))), counter, ext);
}

rt::Task<PrintServeResult> serve_print_stream(session::SessionStream stream, std::shared_ptr<PrintBackend> backend,
                                              std::filesystem::path spool_dir, rt::WorkerPool workers) {
  auto receiving = stream.recv_envelope();
  auto first = co_await std::move(receiving);
  if (!first) co_return PrintError::session(first.error());
  if (!*first) co_return PrintError::session(session::SessionError::closed("empty print stream"));
  const auto& envelope = **first;
  if (envelope.ty == MessageType::PrintQuery) {
    auto query = session::decode_payload<PrintQueryPayload>(envelope.p);
    if (!query) co_return PrintError::session(query.error());
    auto answering = answer_query(stream, *backend, std::move(query->doc));
    co_return co_await std::move(answering);
  }
  if (envelope.ty == MessageType::PrintSubmit) {
    auto submit = session::decode_payload<PrintSubmitPayload>(envelope.p);
    if (!submit) co_return PrintError::session(submit.error());
    auto running = run_job(stream, std::move(backend), std::move(spool_dir), std::move(workers), std::move(*submit));
    auto ran = co_await std::move(running);
    if (ran) co_return std::optional<PrintJobSummary>(std::move(*ran));
    auto refusing = refuse(stream, ran.error());
    co_return co_await std::move(refusing);
  }
  co_return PrintError::invalid(fmt::format("unexpected {}", protocol::message_kind_name(envelope.ty)));
}

}  // namespace vhb::print
