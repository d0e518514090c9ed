#include "feature/file_browser_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/blake3.hpp"
#include "feature/feature_context.hpp"
#include "feature/file_browser_records.hpp"
#include "feature/shared_paths.hpp"
#include "platform/last_error.hpp"
#include "platform/unique_fd.hpp"
#include "protocol/error_payload.hpp"
#include "rt/spawn.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"

namespace vhb::feature {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFeature = "file_browser";

using session::ExtendedError;

void refuse(const FeatureCall& call, const ExtendedError& error) {
  call.ctx->emit(FeatureRefused{call.from, std::string(kFeature), error.display()});
}

ExtendedError task_failed() { return ExtendedError::failed(std::string(kBlockingTaskFailed)); }

// One served file: its descriptor and the count of what was read, the
// reading lane's, and the hash of what was read, the hashing lane's; both
// are read once every chunk is out.
struct ServedFile {
  platform::UniqueFd fd;
  crypto::Blake3 hasher;
  std::uint64_t sent = 0;
  ServedFile() = default;
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;
};

// The most an FbData head takes in front of its bytes: a one-entry map, the
// key "data" and a byte string's head.
constexpr std::size_t kFbDataHeadRoom = 16;

// One chunk read: its length and its FbData payload, laid out off the
// network thread in a buffer the session seals from in place.
struct Chunk {
  std::size_t length = 0;
  session::PayloadBuffer payload;
};
using ReadResult = boost::system::result<Chunk, std::error_code>;

// Opens the file without following a link that replaced it since it was
// resolved, and without waiting on a FIFO; only a regular file is served.
std::error_code open_served_file(ServedFile& file, const fs::path& path) {
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.open()) return platform::last_error();
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return platform::last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

// The next chunk (as much as fits, empty at the end of the file), read into
// `buffer` (a fresh one when it has no room).
ReadResult read_chunk(ServedFile& file, session::PayloadBuffer buffer) {
  if (buffer.capacity() < kFileChunkSize) buffer = session::PayloadBuffer(kFbDataHeadRoom, kFileChunkSize);
  buffer.clear();
  const std::span<std::uint8_t> chunk = buffer.tail().first(kFileChunkSize);
  std::size_t filled = 0;
  while (filled < chunk.size()) {
    const ssize_t n = ::read(file.fd.get(), chunk.data() + filled, chunk.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::last_error();
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  file.sent += filled;
  if (filled == 0) return Chunk{};
  buffer.prepend(session::encode_payload_head(FbData{}, filled));
  return Chunk{filled, std::move(buffer)};
}

// Answers a refused path with bad_request and the stream's end.
rt::Task<void> refuse_path(FeatureCall& call, std::string_view message) {
  co_await session::reply_feature_error(call.stream, protocol::ErrorCode::BadRequest, message);
  refuse(call, ExtendedError::failed(std::string(kOutsideSharedFolders)));
}

rt::Task<std::optional<fs::path>> resolve(FeatureCall& call, std::vector<plus::SharedFolder> folders,
                                          std::vector<std::string> components) {
  auto resolving =
      rt::run_blocking(call.ctx->workers, [folders = std::move(folders), components = std::move(components)] {
        return resolve_shared_path(folders, components);
      });
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::nullopt;
  co_return std::move(*resolved);
}

rt::Task<void> send_entries(FeatureCall& call, std::vector<BrowseEntry> entries) {
  const FbEntries answer{std::move(entries)};
  auto sending = call.stream.send(protocol::MessageType::FbEntries, answer);
  auto sent = co_await std::move(sending);
  if (!sent) {
    refuse(call, ExtendedError::session(sent.error()));
    co_return;
  }
  (void)co_await call.stream.close();
}

rt::Task<void> serve_roots(FeatureCall& call, std::vector<plus::SharedFolder> folders) {
  auto listing =
      rt::run_blocking(call.ctx->workers, [folders = std::move(folders)] { return list_shared_roots(folders); });
  auto roots = co_await std::move(listing);
  if (!roots) {
    refuse(call, task_failed());
    co_return;
  }
  auto answering = send_entries(call, std::move(*roots));
  co_await std::move(answering);
}

rt::Task<void> serve_listing(FeatureCall& call, fs::path dir) {
  auto listing = rt::run_blocking(call.ctx->workers, [dir] { return list_shared_directory(dir); });
  auto listed = co_await std::move(listing);
  if (!listed) {
    refuse(call, task_failed());
    co_return;
  }
  if (!*listed) {
    refuse(call, ExtendedError::io(listed->error()));
    co_return;
  }
  auto answering = send_entries(call, std::move(**listed));
  co_await std::move(answering);
}

// How far the served file runs ahead of the stream: chunks read on one lane
// of the pool, then hashed on one lane and sealed on any thread at once
// (both only read the chunk's bytes), while the network thread only lays
// out and writes what is sealed. A stream's largest window holds four
// chunks: that many sealed, and one more, are ready when the peer's credit
// comes. A chunk is a megabyte: with the sealed frames, a fetch holds under
// twenty megabytes here.
constexpr std::size_t kChunksReadAhead = 4;
constexpr std::size_t kChunksSealedAhead = 5;

// A chunk's seal and hash in flight, and the buffer it was read into: both
// calls keep it alive, as they read it, and it is free again for a later
// read once both have run.
struct ChunkInFlight {
  rt::TaskHandle<rt::BlockingResult<session::SessionResult<session::SealedMessage>>> seal;
  rt::TaskHandle<rt::BlockingResult<void>> hash;
  std::shared_ptr<session::PayloadBuffer> buffer;
  bool is_finished() const { return seal.is_finished(); }
};

// The oldest of the pool calls in flight, once it has run; none when the
// pool did not run it.
template <class T>
rt::Task<std::optional<T>> take_oldest(std::deque<rt::TaskHandle<rt::BlockingResult<T>>>& calls) {
  auto joining = calls.front().join();
  auto joined = co_await std::move(joining);
  calls.pop_front();
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

// Whether the pool ran the call to its end.
template <class T>
rt::Task<bool> ran(const rt::TaskHandle<rt::BlockingResult<T>>& call) {
  auto joining = call.join();
  const auto joined = co_await std::move(joining);
  co_return joined&&* joined;
}

// Opens the file to serve off the network thread; none when it cannot be
// served, the call refused.
rt::Task<std::shared_ptr<ServedFile>> open_file(FeatureCall& call, fs::path path) {
  auto file = std::make_shared<ServedFile>();
  auto opening =
      rt::run_blocking(call.ctx->workers, [file, path = std::move(path)] { return open_served_file(*file, path); });
  auto opened = co_await std::move(opening);
  if (!opened) {
    refuse(call, task_failed());
    co_return nullptr;
  }
  if (*opened) {
    refuse(call, ExtendedError::io(*opened));
    co_return nullptr;
  }
  co_return file;
}

// One file's chunks on their way out. Reads go in file order on one lane,
// hashes in the same order on another, and seals anywhere, each message
// laid out here in the order begun and written in that order; a message is
// begun only for a chunk that came back with bytes, so the end of the file
// begins none. Each step that fails has refused the call and gives false.
class ChunkPipeline {
 public:
  ChunkPipeline(FeatureCall& call, std::shared_ptr<ServedFile> file, rt::Executor executor)
      : call_(call),
        file_(std::move(file)),
        executor_(std::move(executor)),
        reading_(call.ctx->workers.lane()),
        hashing_(call.ctx->workers.compute().lane()),
        sealing_(call.ctx->workers.compute()),
        writer_(call.stream.writer()) {}

  // Until every chunk of the file is written, or a step fails.
  rt::Task<bool> run() {
    for (;;) {
      while (!end_read_ && reads_.size() < kChunksReadAhead) read_next();
      if (write_next()) {
        auto writing = write_oldest_seal();
        const bool written = co_await std::move(writing);
        if (!written) co_return false;
        continue;
      }
      if (reads_.empty()) co_return true;
      auto sealing = seal_oldest_read();
      const bool taken = co_await std::move(sealing);
      if (!taken) co_return false;
    }
  }

 private:
  void read_next() {
    session::PayloadBuffer buffer;
    if (!spares_.empty()) {
      buffer = std::move(spares_.back());
      spares_.pop_back();
    }
    reads_.push_back(
        rt::spawn(executor_, rt::run_blocking(reading_, [file = file_, buffer = std::move(buffer)]() mutable {
                    return read_chunk(*file, std::move(buffer));
                  })));
  }

  // A read that is in begins its seal before a write, as long as there is
  // room: a write may wait for the peer's credit, and the seals begun
  // meanwhile are ready when it comes. Otherwise what is sealed goes out
  // first, and a read still being read is waited for when a seal may begin.
  bool write_next() const {
    if (seals_.empty()) return false;
    if (seals_.size() >= kChunksSealedAhead || reads_.empty()) return true;
    return !reads_.front().is_finished() && seals_.front().is_finished();
  }

  // Writes the oldest sealed chunk; its buffer is kept for a later read
  // once its hash is taken too.
  rt::Task<bool> write_oldest_seal() {
    ChunkInFlight oldest = std::move(seals_.front());
    seals_.pop_front();
    auto joining = oldest.seal.join();
    auto joined = co_await std::move(joining);
    if (!joined || !*joined) {
      refuse(call_, task_failed());
      co_return false;
    }
    session::SessionResult<session::SealedMessage>& sealed = **joined;
    if (!sealed) {
      refuse(call_, ExtendedError::session(sealed.error()));
      co_return false;
    }
    auto writing = writer_.write_sealed(std::move(*sealed));
    auto written = co_await std::move(writing);
    if (!written) {
      refuse(call_, ExtendedError::session(written.error()));
      co_return false;
    }
    auto hashing = ran(oldest.hash);
    if (!co_await std::move(hashing)) {
      refuse(call_, task_failed());
      co_return false;
    }
    spares_.push_back(std::move(*oldest.buffer));
    co_return true;
  }

  // Takes the oldest read: the end of the file, or a chunk whose message is
  // begun and laid out here, then sealed on the pool while it is hashed on
  // the hashing lane.
  rt::Task<bool> seal_oldest_read() {
    auto taking = take_oldest(reads_);
    auto taken = co_await std::move(taking);
    if (!taken) {
      refuse(call_, task_failed());
      co_return false;
    }
    ReadResult read = std::move(*taken);
    if (!read) {
      refuse(call_, ExtendedError::io(read.error()));
      co_return false;
    }
    if (read->length == 0) {
      end_read_ = true;
      co_return true;
    }
    auto beginning = writer_.begin_sealed();
    auto begun = co_await std::move(beginning);
    if (!begun) {
      refuse(call_, ExtendedError::session(begun.error()));
      co_return false;
    }
    // Laid out here, in the order begun, and sealed on any thread, beside
    // the chunks before and after it. The hash reads the bytes where the
    // seal reads them; the heads lie in front of them and the frames apart.
    auto laid_out = begun->lay_out(protocol::MessageType::FbData, read->payload);
    if (!laid_out) {
      refuse(call_, ExtendedError::session(laid_out.error()));
      co_return false;
    }
    auto buffer = std::make_shared<session::PayloadBuffer>(std::move(read->payload));
    const std::span<const std::uint8_t> bytes = std::as_const(*buffer).tail().first(read->length);
    auto hash = rt::spawn(executor_, rt::run_blocking(hashing_, [file = file_, buffer, bytes] {
                            (void)buffer;  // kept alive while the hash reads it
                            file->hasher.update(bytes);
                          }));
    auto seal = rt::spawn(executor_, rt::run_blocking(sealing_, [message = std::move(*laid_out), buffer]() mutable {
                            (void)buffer;  // kept alive while the seal reads it
                            auto sealed = message.seal_records();
                            if (!sealed) return session::SessionResult<session::SealedMessage>(sealed.error());
                            return session::SessionResult<session::SealedMessage>(std::move(message));
                          }));
    seals_.push_back(ChunkInFlight{std::move(seal), std::move(hash), std::move(buffer)});
    co_return true;
  }

  FeatureCall& call_;
  const std::shared_ptr<ServedFile> file_;
  const rt::Executor executor_;
  const rt::SerialLane reading_;
  const rt::SerialLane hashing_;
  const rt::WorkerPool sealing_;
  session::SessionStreamWriter& writer_;
  std::deque<rt::TaskHandle<rt::BlockingResult<ReadResult>>> reads_;
  std::deque<ChunkInFlight> seals_;
  std::vector<session::PayloadBuffer> spares_;
  bool end_read_ = false;  // a read came back empty: none is asked for after it
};

// The file's size and hash once every chunk is out, then the stream's end.
rt::Task<void> finish_file(FeatureCall& call, const std::shared_ptr<ServedFile>& file, std::string shown_path) {
  const auto digest = file->hasher.finalize();
  const FbEnd end{file->sent, std::vector<std::uint8_t>(digest.begin(), digest.end())};
  auto ending = call.stream.send(protocol::MessageType::FbEnd, end);
  auto ended = co_await std::move(ending);
  if (!ended) {
    refuse(call, ExtendedError::session(ended.error()));
    co_return;
  }
  (void)co_await call.stream.close();
  call.ctx->emit(SharedFileServed{call.from, std::move(shown_path), end.size});
}

rt::Task<void> serve_file(FeatureCall& call, fs::path path, std::string shown_path) {
  auto opening = open_file(call, std::move(path));
  const auto file = co_await std::move(opening);
  if (!file) co_return;
  ChunkPipeline pipeline(call, file, co_await boost::asio::this_coro::executor);
  auto sending = pipeline.run();
  const bool sent = co_await std::move(sending);
  if (!sent) co_return;
  auto finishing = finish_file(call, file, std::move(shown_path));
  co_await std::move(finishing);
}

std::string joined(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

}  // namespace

rt::Task<void> serve_file_browser(FeatureCall& call) {
  auto loading = call.ctx->shared_folders();
  auto folders = co_await std::move(loading);

  auto received = co_await call.stream.recv_envelope();
  if (!received) {
    refuse(call, ExtendedError::session(received.error()));
    co_return;
  }
  if (!*received) {
    refuse(call, ExtendedError::session(session::SessionError::closed("empty stream")));
    co_return;
  }
  const protocol::Envelope& request = **received;
  const auto ty = request.ty;
  if (ty == protocol::MessageType::FbRoots) {
    auto serving = serve_roots(call, std::move(folders));
    co_await std::move(serving);
    co_return;
  }
  if (ty != protocol::MessageType::FbList && ty != protocol::MessageType::FbFetch) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::BadRequest, "unexpected message");
    refuse(call, ExtendedError::failed("unexpected " + std::string(protocol::message_kind_name(ty))));
    co_return;
  }
  auto path = session::decode_payload<FbPathRequest>(request.p);
  if (!path) {
    refuse(call, ExtendedError::session(path.error()));
    co_return;
  }
  const bool fetch = ty == protocol::MessageType::FbFetch;
  auto resolving = resolve(call, std::move(folders), path->path);
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    auto refusing = refuse_path(call, fetch ? kNoSuchSharedFile : kNoSuchSharedFolder);
    co_await std::move(refusing);
    co_return;
  }
  if (fetch) {
    auto serving = serve_file(call, std::move(*resolved), joined(path->path));
    co_await std::move(serving);
  } else {
    auto serving = serve_listing(call, std::move(*resolved));
    co_await std::move(serving);
  }
}

}  // namespace vhb::feature
