#include "feature/file_browser_client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "crypto/blake3.hpp"
#include "crypto/random.hpp"
#include "feature/file_browser_records.hpp"
#include "feature/shared_paths.hpp"
#include "platform/file_sync.hpp"
#include "platform/last_error.hpp"
#include "platform/rename_noreplace.hpp"
#include "platform/private_dir.hpp"
#include "rt/deadline.hpp"
#include "rt/event.hpp"
#include "rt/spawn.hpp"
#include "session/feature_stream.hpp"
#include "transfer/file_name.hpp"

namespace vhb::feature {

namespace fs = std::filesystem;

namespace {

using protocol::MessageType;
using session::ExtendedError;
using session::ExtendedResult;

using Entries = std::vector<BrowseEntry>;

ExtendedError timed_out(MessageType expected) {
  return ExtendedError::failed(fmt::format("timed out waiting for {}", protocol::message_kind_name(expected)));
}

// What a receive gave within the reply limit (the peer's end is none).
template <class Received>
rt::Task<ExtendedResult<Received>> within_reply_limit(rt::Task<session::SessionResult<Received>> receiving,
                                                      MessageType expected) {
  auto waiting = rt::with_deadline(rt::never_cancelled(), kFileBrowserReplyLimit, std::move(receiving));
  auto received = co_await std::move(waiting);
  if (!received) co_return timed_out(expected);
  if (!*received) co_return ExtendedError::from_session_error(received->error());
  co_return std::move(**received);
}

// One request and its FbEntries answer on a stream of its own.
rt::Task<ExtendedResult<Entries>> ask_entries(session::Session session, MessageType type,
                                              std::vector<std::uint8_t> payload) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::FileBrowser);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::from_session_error(stream.error());
  auto sending = stream->writer().send_payload(type, std::move(payload));
  auto sent = co_await std::move(sending);
  if (!sent) co_return ExtendedError::from_session_error(sent.error());
  auto receiving = stream->reader().recv_payload(MessageType::FbEntries);
  auto waiting = rt::with_deadline(rt::never_cancelled(), kFileBrowserReplyLimit, std::move(receiving));
  auto answer = co_await std::move(waiting);
  if (!answer) co_return timed_out(MessageType::FbEntries);
  if (!*answer) co_return ExtendedError::from_session_error(answer->error());
  auto entries = session::decode_payload<FbEntries>(**answer);
  if (!entries) co_return ExtendedError::session(entries.error());
  (void)co_await stream->close();
  co_return std::move(entries->entries);
}

// ---- the download on the disk (blocking, on the worker pool) ----------------

bool name_taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The first candidate name in `dir` that nothing holds, from the n-th on.
fs::path free_target(const fs::path& dir, const std::string& name, std::uint64_t from = 0) {
  for (std::uint64_t n = from;; ++n) {
    fs::path candidate = dir / numbered_name(name, n);
    if (!name_taken(candidate)) return candidate;
  }
}

struct Download {
  fs::path dir;
  std::string name;  // the file's safe name
  fs::path target;
  fs::path temp;
  int fd = -1;
  // Fed by the hashing lane alone, in the file's order; read once every
  // chunk has been taken.
  crypto::Blake3 hasher;
  // Counted, and checked against the listed size, on the network thread.
  std::uint64_t received = 0;
  // A chunk failed before its bytes went to the lanes: none after it goes.
  // The network thread's.
  bool failed = false;
  // A write failed: the writes after it do nothing. The writing lane's.
  bool write_failed = false;

  Download() = default;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::error_code choose_target(Download& d) {
  if (auto ec = platform::create_directories_like_parent(d.dir)) return ec;
  d.target = free_target(d.dir, d.name);
  return {};
}

// A new file under a name of its own: no other fetch, and no file of the
// user's, is ever opened or emptied by this one.
std::error_code create_temp(Download& d) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = d.dir / part_name(d.target.filename().native(), crypto::random_u64());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, platform::file_mode_in(d.dir, 0644));
    if (fd >= 0) {
      d.fd = fd;
      d.temp = std::move(temp);
      return {};
    }
    if (errno != EEXIST) return platform::last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

// One FbData payload's bytes, decoded and held to the listed size before
// any of them go to the lanes; counted as received. Cheap: it reads the
// payload's head only.
ExtendedResult<std::span<const std::uint8_t>> accept_chunk(Download& d, std::span<const std::uint8_t> payload,
                                                           std::uint64_t listed_size) {
  auto chunk = session::decode_payload<FbDataView>(payload);
  if (!chunk) return ExtendedError::session(chunk.error());
  const std::span<const std::uint8_t> data = chunk->data.view;
  if (data.size() > listed_size - d.received) return ExtendedError::failed(std::string(kMoreThanListed));
  d.received += data.size();
  return data;
}

// One chunk's bytes into the temporary file, on the writing lane.
ExtendedResult<void> write_chunk(Download& d, std::span<const std::uint8_t> data) {
  if (d.write_failed) return ExtendedError::failed("an earlier chunk failed");
  if (auto ec = platform::write_all(d.fd, data)) {
    d.write_failed = true;
    return ExtendedError::io(ec);
  }
  return {};
}

std::error_code finish_file(Download& d) {
  if (auto ec = platform::sync_file(d.fd, d.target)) return ec;
  if (::close(d.fd) != 0) {
    d.fd = -1;
    return platform::last_error();
  }
  d.fd = -1;
  return {};
}

void discard(Download& d) {
  d.close_file();
  std::error_code ignored;
  fs::remove(d.temp, ignored);
}

// Moves the file to its target, or to the next free name when another
// writer took the target meanwhile; never replaces anything.
boost::system::result<fs::path, std::error_code> commit(Download& d) {
  fs::path target = d.target;
  for (std::uint64_t n = 1;; ++n) {
    const std::error_code ec = platform::rename_noreplace(d.temp, target);
    if (!ec) break;
    if (ec != std::errc::file_exists) return ec;
    target = free_target(d.dir, d.name, n);
  }
  platform::sync_directory(d.dir);
  return target;
}

ExtendedError blocking_failed() { return ExtendedError::failed(std::string(kBlockingTaskFailed)); }

// Runs one disk step of the download and turns its outcome into the fetch's.
template <class F>
rt::Task<ExtendedResult<void>> disk_step(rt::WorkerPool workers, F fn) {
  auto running = rt::run_blocking(workers, std::move(fn));
  auto ran = co_await std::move(running);
  if (!ran) co_return blocking_failed();
  if (*ran) co_return ExtendedError::io(*ran);
  co_return ExtendedResult<void>();
}

// A chunk taken on the pool: the outcome, and the stream's buffer that held
// the chunk, to be given back for a later read.
struct TakenChunk {
  ExtendedResult<void> outcome;
  session::MessageBuffer buffer;
};

// Where a download's work runs: records opened on any thread of the CPU
// pool, the file's hash taken on one lane of it and the writes made on one
// lane of the blocking pool, so that a chunk is hashed while it is written
// and while the chunks after it are opened.
struct FetchLanes {
  explicit FetchLanes(const rt::WorkerPool& workers)
      : compute(workers.compute()), hashing(compute.lane()), writing(workers.lane()) {}
  rt::WorkerPool compute;
  rt::SerialLane hashing;
  rt::SerialLane writing;
};

// Set once a chunk's bytes are with the lanes, or once it failed before
// that: the chunk after it waits for it, so that the lanes take the chunks
// in the file's order.
using Handed = std::shared_ptr<rt::Event>;

struct HandOn {
  explicit HandOn(Handed h) : handed(std::move(h)) {}
  Handed handed;
  HandOn(const HandOn&) = delete;
  HandOn& operator=(const HandOn&) = delete;
  ~HandOn() { handed->set(); }
};

struct PendingChunk {
  rt::TaskHandle<TakenChunk> task;
  Handed handed;
};

// How many received chunks may be on their way to the disk at once. A chunk
// is a megabyte, so a fetch holds a few megabytes at most.
constexpr std::size_t kChunksInFlight = 6;

// A chunk received with its records after the first still sealed (the bulk
// of its work): it owns the stream's buffer that holds it, whatever the
// waits for it do.
struct ReceivedChunk {
  session::MessageBuffer buffer;
  session::SealedRecords rest;
  codec::BorrowedBytes payload;  // views `buffer`, whole once `rest` is opened
};

// A chunk's bytes while its hash and its write read them.
struct ChunkBytes {
  session::MessageBuffer buffer;
  std::span<const std::uint8_t> data;  // in `buffer`
};

// The outcome of a chunk's hash and write, the write's failure first.
ExtendedResult<void> lanes_outcome(const rt::TaskHandle<rt::BlockingResult<void>>::JoinResult& hashed,
                                   rt::TaskHandle<rt::BlockingResult<ExtendedResult<void>>>::JoinResult written) {
  if (!written || !*written) return blocking_failed();
  if (!**written) return std::move(**written);
  if (!hashed || !*hashed) return blocking_failed();
  return {};
}

// One chunk's steps: its records opened on the pool, then, once the chunk
// before it has been handed over (`before`, when there is one), checked
// here and handed to the hashing and the writing lane at once.
rt::Task<TakenChunk> chunk_steps(FetchLanes lanes, std::shared_ptr<Download> d, ReceivedChunk received,
                                 std::uint64_t listed_size, Handed before, Handed handed) {
  const HandOn hand_on(handed);  // on every way out, a failure's too
  auto opening = rt::run_blocking(lanes.compute, [received = std::move(received)]() mutable {
    auto opened = received.rest.open();
    return std::pair(std::move(opened), std::move(received));
  });
  auto opened = co_await std::move(opening);
  if (before) co_await before->wait();
  if (!opened) {
    d->failed = true;
    co_return TakenChunk{blocking_failed(), {}};
  }
  auto& [open_result, chunk] = *opened;
  if (d->failed) co_return TakenChunk{ExtendedError::failed("an earlier chunk failed"), std::move(chunk.buffer)};
  using Accepted = ExtendedResult<std::span<const std::uint8_t>>;
  auto accepted = open_result ? accept_chunk(*d, chunk.payload.view, listed_size)
                              : Accepted(ExtendedError::session(open_result.error()));
  if (!accepted) {
    d->failed = true;
    co_return TakenChunk{accepted.error(), std::move(chunk.buffer)};
  }
  auto bytes = std::make_shared<ChunkBytes>(ChunkBytes{std::move(chunk.buffer), *accepted});
  const auto executor = co_await boost::asio::this_coro::executor;
  auto hashing = rt::spawn(executor, rt::run_blocking(lanes.hashing, [d, bytes] { d->hasher.update(bytes->data); }));
  auto writing =
      rt::spawn(executor, rt::run_blocking(lanes.writing, [d, bytes] { return write_chunk(*d, bytes->data); }));
  handed->set();
  auto joining_write = writing.join();
  auto written = co_await std::move(joining_write);
  auto joining_hash = hashing.join();
  const auto hashed = co_await std::move(joining_hash);
  co_return TakenChunk{lanes_outcome(hashed, std::move(written)), std::move(bytes->buffer)};
}

// Waits for the oldest chunk in flight; its failure, or the pool's. Its
// buffer goes back to `reader` when there is one.
rt::Task<ExtendedResult<void>> settle_oldest(std::deque<PendingChunk>& pending,
                                             session::SessionStreamReader* reader = nullptr) {
  PendingChunk oldest = std::move(pending.front());
  pending.pop_front();
  auto joining = oldest.task.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return blocking_failed();
  if (reader != nullptr) reader->give_back(std::move(joined->buffer));
  co_return std::move(joined->outcome);
}

// The messages of the served file into the temporary file: the network
// thread only carries the records and checks each chunk's head, while the
// chunks before are opened, hashed and written on the pool.
rt::Task<ExtendedResult<void>> receive_messages(session::SessionStream& stream, std::shared_ptr<Download> d,
                                                std::uint64_t listed_size, const FetchLanes& lanes,
                                                std::deque<PendingChunk>& pending) {
  const auto executor = co_await boost::asio::this_coro::executor;
  session::SessionStreamReader& reader = stream.reader();
  for (;;) {
    auto receiving = within_reply_limit(reader.recv_envelope_deferred(), MessageType::FbEnd);
    auto next = co_await std::move(receiving);
    if (!next) co_return next.error();
    if (!*next) co_return ExtendedError::session(session::SessionError::closed("ended early"));
    protocol::EnvelopeView& message = (*next)->envelope;
    if (message.ty == MessageType::FbData) {
      ReceivedChunk received{reader.take_message(), std::move((*next)->rest), std::move(message.p)};
      Handed before = pending.empty() ? nullptr : pending.back().handed;
      auto handed = std::make_shared<rt::Event>();
      auto steps = chunk_steps(lanes, d, std::move(received), listed_size, std::move(before), handed);
      pending.push_back(PendingChunk{rt::spawn(executor, std::move(steps)), std::move(handed)});
      if (pending.size() > kChunksInFlight) {
        auto settling = settle_oldest(pending, &reader);
        if (auto taken = co_await std::move(settling); !taken) co_return taken.error();
      }
    } else if (message.ty == MessageType::FbEnd) {
      // The end's own records are opened here: it is small.
      if (auto opened = (*next)->rest.open(); !opened) co_return ExtendedError::session(opened.error());
      auto end = session::decode_payload<FbEnd>(message.p.view);
      if (!end) co_return ExtendedError::session(end.error());
      while (!pending.empty()) {
        auto settling = settle_oldest(pending);
        if (auto taken = co_await std::move(settling); !taken) co_return taken.error();
      }
      const auto digest = d->hasher.finalize();
      const bool verified = end->size == d->received && end->hash.size() == digest.size() &&
                            std::equal(digest.begin(), digest.end(), end->hash.begin());
      if (!verified) co_return ExtendedError::failed(std::string(kFailedVerification));
      co_return ExtendedResult<void>();
    } else {
      co_return ExtendedError::failed("unexpected " + std::string(protocol::message_kind_name(message.ty)));
    }
  }
}

// The same, never leaving a chunk on its way to the disk behind.
rt::Task<ExtendedResult<void>> receive_file(session::SessionStream& stream, std::shared_ptr<Download> d,
                                            std::uint64_t listed_size, rt::WorkerPool workers) {
  const FetchLanes lanes(workers);
  std::deque<PendingChunk> pending;
  auto receiving = receive_messages(stream, d, listed_size, lanes, pending);
  auto received = co_await std::move(receiving);
  // Chunks still being taken came before whatever the receiving stopped at.
  std::optional<session::ExtendedError> first_failure;
  while (!pending.empty()) {
    auto settling = settle_oldest(pending);
    auto settled = co_await std::move(settling);
    if (!settled && !first_failure) first_failure = settled.error();
  }
  if (first_failure) co_return *first_failure;
  co_return received;
}

}  // namespace

std::string numbered_name(std::string_view name, std::uint64_t n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

std::string part_name(std::string_view target_name, std::uint64_t nonce) {
  const auto dot = target_name.rfind('.');
  const auto stem = dot == std::string_view::npos || dot == 0 ? target_name : target_name.substr(0, dot);
  return fmt::format("{}.{:016x}{}", stem, nonce, kPartSuffix);
}

rt::Task<ExtendedResult<Entries>> list_remote_roots(session::Session session) {
  auto asking = ask_entries(std::move(session), MessageType::FbRoots, session::encode_payload(session::EmptyPayload{}));
  co_return co_await std::move(asking);
}

rt::Task<ExtendedResult<Entries>> browse_remote_folder(session::Session session, std::vector<std::string> path) {
  auto asking =
      ask_entries(std::move(session), MessageType::FbList, session::encode_payload(FbPathRequest{std::move(path)}));
  co_return co_await std::move(asking);
}

rt::Task<ExtendedResult<fs::path>> fetch_remote_file(session::Session session, std::vector<std::string> path,
                                                     fs::path download_dir, rt::WorkerPool workers) {
  if (path.size() < 2) co_return ExtendedError::failed(std::string(kInvalidPath));
  const std::string last = path.back();
  std::vector<std::string> parent(path.begin(), path.end() - 1);
  auto listing = browse_remote_folder(session, std::move(parent));
  auto listed = co_await std::move(listing);
  if (!listed) co_return listed.error();
  std::uint64_t listed_size = 0;
  const auto entry = std::ranges::find_if(*listed, [&](const BrowseEntry& e) { return e.name == last; });
  if (entry != listed->end()) {
    if (entry->dir) co_return ExtendedError::failed(std::string(kThatIsAFolder));
    listed_size = entry->size;
  } else if (listed->size() >= kMaxListingEntries) {
    listed_size = kUnlistedFileLimit;
  } else {
    co_return ExtendedError::failed("no such shared file");
  }
  if (!is_valid_component(last)) co_return ExtendedError::failed(std::string(kInvalidPath));
  // The listing's name reaches the disk only in its safe form.
  auto safe = transfer::sanitize_file_name(last);
  if (!safe) co_return ExtendedError::failed(std::string(kInvalidPath));

  auto opening = session::open_feature_stream(session, protocol::Capability::FileBrowser);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::from_session_error(stream.error());
  auto asking = stream->send(MessageType::FbFetch, FbPathRequest{std::move(path)});
  if (auto asked = co_await std::move(asking); !asked) co_return ExtendedError::from_session_error(asked.error());
  auto saving =
      save_fetched_file(std::move(*stream), std::move(*safe), listed_size, std::move(download_dir), std::move(workers));
  co_return co_await std::move(saving);
}

rt::Task<ExtendedResult<fs::path>> save_fetched_file(session::SessionStream stream, std::string name,
                                                     std::uint64_t listed_size, fs::path download_dir,
                                                     rt::WorkerPool workers) {
  auto d = std::make_shared<Download>();
  d->dir = std::move(download_dir);
  d->name = std::move(name);
  auto choosing = disk_step(workers, [d] { return choose_target(*d); });
  if (auto chosen = co_await std::move(choosing); !chosen) co_return chosen.error();

  auto creating = disk_step(workers, [d] { return create_temp(*d); });
  if (auto created = co_await std::move(creating); !created) co_return created.error();

  auto receiving = receive_file(stream, d, listed_size, workers);
  auto received = co_await std::move(receiving);
  if (!received) {
    auto discarding = rt::run_blocking(workers, [d] { discard(*d); });
    (void)co_await std::move(discarding);
    co_return received.error();
  }
  auto finishing = disk_step(workers, [d] { return finish_file(*d); });
  if (auto finished = co_await std::move(finishing); !finished) co_return finished.error();
  (void)co_await stream.close();

  auto committing = rt::run_blocking(workers, [d] { return commit(*d); });
  auto committed = co_await std::move(committing);
  if (!committed) co_return blocking_failed();
  if (!*committed) co_return ExtendedError::io(committed->error());
  co_return std::move(**committed);
}

}  // namespace vhb::feature
