#include "sync/blob_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/api.hpp"
#include "platform/file_sync.hpp"
#include "platform/unique_fd.hpp"
#include "platform/private_dir.hpp"
#include "protocol/message_type.hpp"
#include "rt/spawn.hpp"
#include "session/payloads.hpp"
#include "sync/crash_points.hpp"
#include "sync/file_helpers.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using protocol::MessageType;
using session::ExtendedError;
using session::ExtendedResult;

namespace {

ExtendedError background_failed() { return ExtendedError::io_message("background task failed"); }

}  // namespace

struct OpenBlobFile {
  platform::UniqueFd fd;
  crypto::Blake3 hasher;
  std::uint64_t written = 0;  // bytes written to the file so far
  std::error_code failed;     // a write that failed: the later ones do nothing
};

namespace {

using OpenFile = OpenBlobFile;
using Opened = std::pair<std::shared_ptr<OpenFile>, std::error_code>;

Opened open_file(const fs::path& path, int flags) {
  // Only a file made here takes the folder's mode: a file read for sending
  // has no need of the look at its folder.
  const unsigned mode = (flags & O_CREAT) != 0 ? platform::file_mode_in(path.parent_path()) : 0;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return {nullptr, errno_error()};
  auto file = std::make_shared<OpenFile>();
  file->fd.reset(fd);
  return {std::move(file), {}};
}

// A blocking call started now and awaited later, so that the disk works
// while this side is on the wire; on `where`, the pool or one of its lanes.
template <class Where, class F>
rt::TaskHandle<rt::BlockingResult<std::invoke_result_t<F&>>> start_blocking(const rt::Executor& ex, const Where& where,
                                                                            const BlobIo& io, F fn) {
  auto call = rt::run_blocking(where, std::move(fn), io.cancel);
  return rt::spawn(ex, std::move(call), false);
}

// How many reads of a file a sender keeps ahead of the chunk on the wire, and
// how many writes of a file a receiver keeps behind the chunk it reads: with
// one, each chunk waited for one call on the pool, which under load takes
// longer than the chunk takes on the wire. A file's calls run on a lane of
// its own, in order.
constexpr std::size_t kChunksInFlight = 4;

// The value of a started call, or nothing when the call or its task failed.
template <class T>
rt::Task<std::optional<T>> finish_blocking(rt::TaskHandle<rt::BlockingResult<T>> handle) {
  auto joining = handle.join();
  auto joined = co_await std::move(joining);
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

// The most a BlobData's own head takes in front of its bytes: a one-entry
// map, the key "data" and a byte string's head.
constexpr std::size_t kBlobDataHeadRoom = 16;

// A chunk read straight into its BlobData payload, with room in front for
// the heads: the session seals it from there, with no copy into a record,
// an envelope or a frame, and the buffer is never cleared first.
struct Chunk {
  session::PayloadBuffer payload;
  std::size_t length = 0;  // the file's bytes in it
  std::error_code error;
};

// Reads at most `capacity` bytes (at most a chunk); a read sized for the
// bytes expected keeps a small file's buffer small.
Chunk read_chunk(OpenFile& file, std::size_t capacity = kBlobChunkSize) {
  Chunk chunk;
  chunk.payload = session::PayloadBuffer(kBlobDataHeadRoom, std::clamp<std::size_t>(capacity, 1, kBlobChunkSize));
  const std::span<std::uint8_t> room = chunk.payload.tail();
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), room.data(), room.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      chunk.error = errno_error();
      return chunk;
    }
    chunk.length = static_cast<std::size_t>(n);
    chunk.payload.resize(chunk.length);
    file.hasher.update(std::span<const std::uint8_t>(room.first(chunk.length)));
    chunk.payload.prepend(session::encode_payload_head(BlobData{}, chunk.length));
    return chunk;
  }
}

std::error_code finish_received(OpenFile& file, const fs::path& destination, std::uint64_t modified) {
  // The time goes on before the flush, so that the flush makes it durable too.
  if (auto when = clamped_mtime(modified)) {
    const auto since = when->time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(secs.count());
    times[1].tv_nsec = static_cast<long>(nanos.count());
    (void)::futimens(file.fd.get(), times);
  }
  if (auto e = platform::sync_file(file.fd.get(), destination)) return e;
  file.fd.reset();
  return {};
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> clamped_mtime(std::uint64_t modified,
                                                                   std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  if (modified == 0) return std::nullopt;
  const auto max = system_clock::time_point::max();
  if (now > max - seconds(kMaxFutureSeconds)) return std::nullopt;
  const auto latest = now + seconds(kMaxFutureSeconds);
  // Seconds beyond what the clock can hold are later than any latest time.
  const auto limit = static_cast<std::uint64_t>(duration_cast<seconds>(latest.time_since_epoch()).count());
  if (modified >= limit) return latest;
  return system_clock::time_point(seconds(static_cast<std::int64_t>(modified)));
}

PreparedBlob prepare_blob(const fs::path& path) {
  PreparedBlob prepared;
  auto [file, error] = open_file(path, O_RDONLY);
  if (error) {
    prepared.error = error;
    return prepared;
  }
  prepared.file = std::move(file);
  // The reads are sized by the file's length: a small file's first read
  // takes all of it, and the read after it, which finds the end (or the
  // bytes of a file that grew), needs room for a byte.
  struct stat st {};
  std::uint64_t left = ::fstat(prepared.file->fd.get(), &st) == 0 && st.st_size >= 0
                           ? static_cast<std::uint64_t>(st.st_size)
                           : kBlobChunkSize;
  for (int reads = 0; reads < 2; ++reads) {
    Chunk chunk = read_chunk(*prepared.file, static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlobChunkSize)));
    left -= std::min<std::uint64_t>(left, chunk.length);
    if (chunk.error) {
      prepared.error = chunk.error;
      break;
    }
    if (chunk.length == 0) {
      prepared.at_end = true;
      break;
    }
    const bool full = chunk.length == kBlobChunkSize;
    prepared.chunks.push_back(PreparedBlob::Chunk{std::move(chunk.payload), chunk.length});
    if (full) break;
  }
  return prepared;
}

rt::Task<ExtendedResult<crypto::Blake3Digest>> send_prepared_blob(session::SessionStream& stream, BlobStart start,
                                                                  PreparedBlob prepared, BlobIo io) {
  if (prepared.error) co_return ExtendedError::io(prepared.error);
  auto file = std::move(prepared.file);
  auto announced = co_await stream.send(MessageType::BlobStart, start);
  if (!announced) co_return ExtendedError::session(announced.error());

  std::uint64_t sent = 0;
  // `length` of the file's bytes, laid out in `payload`.
  const auto send_chunk = [&](session::PayloadBuffer& payload,
                              std::size_t length) -> rt::Task<std::optional<ExtendedError>> {
    sent += length;
    if (sent > start.size) co_return ExtendedError::failed(start.name + " grew while sending");
    auto written = co_await stream.writer().send_payload_in_place(MessageType::BlobData, payload);
    if (!written) co_return ExtendedError::session(written.error());
    if (sent == length) crash_point(kCrashMidFile);
    co_return std::nullopt;
  };
  for (auto& chunk : prepared.chunks) {
    auto sending = send_chunk(chunk.payload, chunk.length);
    if (auto failed = co_await std::move(sending)) co_return *failed;
  }
  // The next chunks are read while this one is on the wire; the reads still
  // in flight are awaited before the file is let go. The first read that
  // finds the end of the file ends it, as if no read came after it.
  const auto ex = co_await boost::asio::this_coro::executor;
  const rt::SerialLane lane = io.pool.lane();
  std::deque<rt::TaskHandle<rt::BlockingResult<Chunk>>> reads;
  bool at_end = prepared.at_end;
  std::optional<ExtendedError> failed;
  while (!at_end && !failed) {
    while (reads.size() < kChunksInFlight)
      reads.push_back(start_blocking(ex, lane, io, [file] { return read_chunk(*file); }));
    auto waiting = finish_blocking(std::move(reads.front()));
    reads.pop_front();
    auto chunk = co_await std::move(waiting);
    if (!chunk) {
      failed = background_failed();
    } else if (chunk->error) {
      failed = ExtendedError::io(chunk->error);
    } else if (chunk->length == 0) {
      at_end = true;
    } else {
      auto sending = send_chunk(chunk->payload, chunk->length);
      failed = co_await std::move(sending);
    }
  }
  for (auto& read : reads) {
    auto dropping = finish_blocking(std::move(read));
    (void)co_await std::move(dropping);
  }
  if (failed) co_return *failed;
  if (sent != start.size) co_return ExtendedError::failed(start.name + " changed while sending");
  const crypto::Blake3Digest digest = file->hasher.finalize();
  BlobEnd end;
  end.hash.assign(digest.begin(), digest.end());
  auto ended = co_await stream.send(MessageType::BlobEnd, end);
  if (!ended) co_return ExtendedError::session(ended.error());
  co_return digest;
}

rt::Task<ExtendedResult<crypto::Blake3Digest>> send_blob(session::SessionStream& stream, BlobStart start, fs::path path,
                                                         BlobIo io) {
  auto preparing = rt::run_blocking(
      io.pool, [path] { return prepare_blob(path); }, io.cancel);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return background_failed();
  auto sending = send_prepared_blob(stream, std::move(start), std::move(*prepared), std::move(io));
  co_return co_await std::move(sending);
}

namespace {

Opened create_temporary(const fs::path& temporary) {
  // The folder is nearly always there already: the file is made at once,
  // and only when that fails are the folders made first and the file made
  // again (each look at the folders walks the whole path once more).
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (auto made = open_file(temporary, flags); made.first) return made;
  const fs::path parent = temporary.parent_path();
  if (!parent.empty()) {
    if (auto e = platform::create_directories_like_parent(parent)) return {nullptr, e};
  }
  return open_file(temporary, flags);
}

// The outcome of a write started on the pool, once it is done.
rt::Task<std::optional<ExtendedError>> write_outcome(rt::TaskHandle<rt::BlockingResult<std::error_code>> write) {
  if (!write.valid()) co_return std::nullopt;
  auto waiting = finish_blocking(std::move(write));
  auto done = co_await std::move(waiting);
  if (!done) co_return background_failed();
  if (*done) co_return ExtendedError::io(*done);
  co_return std::nullopt;
}

// The bytes of one BlobData where they arrived: the payload they came in
// goes to the write whole, so the network thread neither copies them nor
// makes a buffer for them.
struct ArrivedBytes {
  std::vector<std::uint8_t> payload;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return std::span(payload).subspan(offset, size); }
};

// One chunk's write on the lane, as a call for the pool. The first write
// makes the file (or the last, for an empty file), so that a small file
// costs one call on the pool; after a failed write the file takes no more.
auto chunk_write(std::shared_ptr<OpenFile> file, const fs::path& temporary, ArrivedBytes arrived) {
  return [file = std::move(file), temporary, arrived = std::move(arrived)]() -> std::error_code {
    const std::span<const std::uint8_t> bytes = arrived.bytes();
    if (file->failed) return file->failed;
    if (!file->fd.open()) {
      auto [made, error] = create_temporary(temporary);
      if (error) return file->failed = error;
      file->fd = std::move(made->fd);
    }
    file->hasher.update(bytes);
    if (bytes.empty()) return std::error_code();
    if (auto e = platform::write_all(file->fd.get(), bytes)) return file->failed = e;
    // The disk starts on the bytes now: the file's flush then waits for
    // little, and the flushes of many files share a journal commit.
    platform::start_writeback(file->fd.get(), file->written, bytes.size());
    file->written += bytes.size();
    return std::error_code();
  };
}

// The bytes of one BlobData, counted against the size the file announced;
// they keep the envelope's payload, which they are viewed in.
ExtendedResult<ArrivedBytes> take_data(ArrivingBlob& arriving, const BlobStart& start, protocol::Envelope& envelope) {
  auto data = session::decode_payload<BlobDataView>(envelope.p);
  if (!data) return ExtendedError::session(data.error());
  const std::span<const std::uint8_t> view = data->data.view;
  arriving.received += view.size();
  if (arriving.received > start.size) return ExtendedError::failed("more data than announced");
  if (!data->data.owned.empty() || view.empty()) return ArrivedBytes{std::move(data->data.owned), 0, view.size()};
  const auto offset = static_cast<std::size_t>(view.data() - envelope.p.data());
  return ArrivedBytes{std::move(envelope.p), offset, view.size()};
}

// Steps 4 and 5 of a receive: the temporary file from its creation to the
// last byte, each count checked. A chunk is written while the next arrives;
// at most one write is in flight, and it is the last one, still running,
// when this returns. After a failure no write is left running.
rt::Task<ExtendedResult<ArrivingBlob>> receive_chunks(session::SessionStream& stream, const BlobStart& start,
                                                      fs::path temporary, fs::path destination, BlobIo io) {
  ArrivingBlob arriving;
  arriving.file = std::make_shared<OpenFile>();
  const auto ex = co_await boost::asio::this_coro::executor;
  const rt::SerialLane lane = io.pool.lane();
  // The writes in flight, oldest first; each one's outcome includes those
  // before it, since a failed write stops the later ones.
  std::deque<rt::TaskHandle<rt::BlockingResult<std::error_code>>> writes;
  std::optional<ExtendedError> failure;
  for (;;) {
    auto next = co_await stream.recv_envelope();
    if (!next) {
      failure = ExtendedError::session(next.error());
      break;
    }
    if (!*next) {
      failure = ExtendedError::session(session::SessionError::closed("stream ended mid-file"));
      break;
    }
    protocol::Envelope& envelope = **next;
    if (envelope.ty == MessageType::BlobData) {
      auto data = take_data(arriving, start, envelope);
      if (!data) {
        failure = data.error();
        break;
      }
      const std::size_t count = data->size;
      if (count == 0) continue;
      if (writes.size() == kChunksInFlight) {
        auto oldest = write_outcome(std::move(writes.front()));
        writes.pop_front();
        if ((failure = co_await std::move(oldest))) break;
      }
      writes.push_back(start_blocking(ex, lane, io, chunk_write(arriving.file, temporary, std::move(*data))));
      if (arriving.received == count) crash_point(kCrashMidFile);
    } else if (envelope.ty == MessageType::BlobEnd) {
      auto end = session::decode_payload<BlobEnd>(envelope.p);
      if (!end) {
        failure = ExtendedError::session(end.error());
        break;
      }
      arriving.hash = std::move(end->hash);
      if (arriving.received == 0)
        writes.push_back(start_blocking(ex, lane, io, chunk_write(arriving.file, temporary, ArrivedBytes{})));
      break;
    } else {
      failure =
          ExtendedError::failed(fmt::format("unexpected {} inside a file", protocol::message_kind_name(envelope.ty)));
      break;
    }
  }
  // The last write on the lane ends after every other.
  if (!writes.empty()) arriving.last_write = std::move(writes.back());
  if (failure) {
    auto last = write_outcome(std::move(arriving.last_write));
    (void)co_await std::move(last);
    co_return *failure;
  }
  arriving.name = start.name;
  arriving.size = start.size;
  arriving.modified = start.modified;
  arriving.temporary = std::move(temporary);
  arriving.destination = std::move(destination);
  co_return arriving;
}

// Steps 6 and 7 up to the flush: the last write done, count and hash checked.
rt::Task<ExtendedResult<ReceivedBlob>> check_arrived(ArrivingBlob arriving) {
  auto last = write_outcome(std::move(arriving.last_write));
  if (auto failed = co_await std::move(last)) co_return *failed;
  const crypto::Blake3Digest digest = arriving.file->hasher.finalize();
  const std::vector<std::uint8_t>& hash = arriving.hash;
  if (arriving.received != arriving.size || hash.size() != digest.size() ||
      !std::equal(digest.begin(), digest.end(), hash.begin()))
    co_return ExtendedError::failed(arriving.name + " failed verification");
  co_return ReceivedBlob{digest, std::move(arriving.file), std::move(arriving.temporary),
                         std::move(arriving.destination), arriving.modified};
}

// Removes a temporary file on the pool; the pool may be gone with the node,
// and the file is then removed here.
rt::Task<void> remove_temporary(fs::path temporary, const BlobIo& io) {
  auto removing = rt::run_blocking(io.pool, [temporary] { ::unlink(temporary.c_str()); });
  auto removed = co_await std::move(removing);
  if (!removed) ::unlink(temporary.c_str());
}

}  // namespace

std::error_code flush_blob(ReceivedBlob& blob) {
  if (auto e = finish_received(*blob.file, blob.destination, blob.modified)) {
    ::unlink(blob.temporary.c_str());
    return e;
  }
  blob.file.reset();
  return {};
}

std::error_code settle_blob(ReceivedBlob& blob) {
  if (auto e = flush_blob(blob)) return e;
  if (auto moved = rename_replacing(blob.temporary, blob.destination); !moved) return moved.error();
  return {};
}

rt::Task<ExtendedResult<ArrivingBlob>> receive_blob_arrival(session::SessionStream& stream, BlobStart start,
                                                            fs::path destination, std::uint64_t max_size, BlobIo io) {
  if (start.size > max_size) co_return ExtendedError::failed(start.name + " is larger than allowed");
  const fs::path temporary = partial_path(destination);
  auto receiving = receive_chunks(stream, start, temporary, std::move(destination), io);
  auto arriving = co_await std::move(receiving);
  if (!arriving) {
    auto removing = remove_temporary(temporary, io);
    co_await std::move(removing);
  }
  co_return arriving;
}

rt::Task<ExtendedResult<ReceivedBlob>> complete_blob_arrival(ArrivingBlob arriving, BlobIo io) {
  const fs::path temporary = arriving.temporary;
  auto checking = check_arrived(std::move(arriving));
  auto received = co_await std::move(checking);
  if (!received) {
    auto removing = remove_temporary(temporary, io);
    co_await std::move(removing);
  }
  co_return received;
}

rt::Task<ExtendedResult<ReceivedBlob>> receive_blob_bytes(session::SessionStream& stream, BlobStart start,
                                                          fs::path destination, std::uint64_t max_size, BlobIo io) {
  auto receiving = receive_blob_arrival(stream, std::move(start), std::move(destination), max_size, io);
  auto arriving = co_await std::move(receiving);
  if (!arriving) co_return arriving.error();
  auto completing = complete_blob_arrival(std::move(*arriving), std::move(io));
  co_return co_await std::move(completing);
}

rt::Task<ExtendedResult<crypto::Blake3Digest>> receive_blob(session::SessionStream& stream, BlobStart start,
                                                            fs::path destination, std::uint64_t max_size, BlobIo io) {
  auto receiving = receive_blob_bytes(stream, std::move(start), std::move(destination), max_size, io);
  auto received = co_await std::move(receiving);
  if (!received) co_return received.error();
  auto settling = rt::run_blocking(
      io.pool,
      [blob = std::move(*received)]() mutable {
        const auto e = settle_blob(blob);
        return std::make_pair(e, blob.digest);
      },
      io.cancel);
  auto settled = co_await std::move(settling);
  if (!settled) co_return background_failed();
  if (settled->first) co_return ExtendedError::io(settled->first);
  co_return settled->second;
}

}  // namespace vhb::sync
