#include "sync/blob_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/api.hpp"
#include "platform/file_sync.hpp"
#include "platform/unique_fd.hpp"
#include "protocol/message_type.hpp"
#include "rt/spawn.hpp"
#include "session/payloads.hpp"
#include "sync/crash_points.hpp"
#include "sync/file_helpers.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using session::ExtendedError;
using session::ExtendedResult;
using protocol::MessageType;

namespace {

ExtendedError background_failed() { return ExtendedError::io_message("background task failed"); }

}  // namespace

struct OpenBlobFile {
  platform::UniqueFd fd;
  crypto::Blake3 hasher;
};

namespace {

using OpenFile = OpenBlobFile;
using Opened = std::pair<std::shared_ptr<OpenFile>, std::error_code>;

Opened open_file(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {nullptr, errno_error()};
  auto file = std::make_shared<OpenFile>();
  file->fd.reset(fd);
  return {std::move(file), {}};
}

// A blocking call started now and awaited later, so that the disk works
// while this side is on the wire.
template <class F>
rt::TaskHandle<rt::BlockingResult<std::invoke_result_t<F&>>> start_blocking(const rt::Executor& ex, const BlobIo& io,
                                                                            F fn) {
  auto call = rt::run_blocking(io.pool, std::move(fn), io.cancel);
  return rt::spawn(ex, std::move(call), false);
}

// The value of a started call, or nothing when the call or its task failed.
template <class T>
rt::Task<std::optional<T>> finish_blocking(rt::TaskHandle<rt::BlockingResult<T>> handle) {
  auto joining = handle.join();
  auto joined = co_await std::move(joining);
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

struct Chunk {
  std::vector<std::uint8_t> bytes;
  std::error_code error;
};

Chunk read_chunk(OpenFile& file) {
  Chunk chunk;
  chunk.bytes.resize(kBlobChunkSize);
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), chunk.bytes.data(), chunk.bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      chunk.error = errno_error();
      chunk.bytes.clear();
      return chunk;
    }
    chunk.bytes.resize(static_cast<std::size_t>(n));
    file.hasher.update(std::span<const std::uint8_t>(chunk.bytes));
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
  for (int reads = 0; reads < 2; ++reads) {
    Chunk chunk = read_chunk(*prepared.file);
    if (chunk.error) {
      prepared.error = chunk.error;
      break;
    }
    if (chunk.bytes.empty()) {
      prepared.at_end = true;
      break;
    }
    const bool full = chunk.bytes.size() == kBlobChunkSize;
    prepared.chunks.push_back(std::move(chunk.bytes));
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
  const auto send_chunk = [&](const std::vector<std::uint8_t>& bytes) -> rt::Task<std::optional<ExtendedError>> {
    sent += bytes.size();
    if (sent > start.size) co_return ExtendedError::failed(start.name + " grew while sending");
    auto written = co_await stream.writer().send_payload(MessageType::BlobData, encode_blob_data(bytes));
    if (!written) co_return ExtendedError::session(written.error());
    if (sent == bytes.size()) crash_point(kCrashMidFile);
    co_return std::nullopt;
  };
  for (const auto& bytes : prepared.chunks) {
    auto sending = send_chunk(bytes);
    if (auto failed = co_await std::move(sending)) co_return *failed;
  }
  // The next chunk is read while this one is on the wire; at most one read is
  // in flight, and it is awaited before the file is let go.
  const auto ex = co_await boost::asio::this_coro::executor;
  bool at_end = prepared.at_end;
  std::vector<std::uint8_t> bytes;
  while (!at_end) {
    auto reading = start_blocking(ex, io, [file] { return read_chunk(*file); });
    std::optional<ExtendedError> failed;
    if (!bytes.empty()) {
      auto sending = send_chunk(bytes);
      failed = co_await std::move(sending);
    }
    auto waiting = finish_blocking(std::move(reading));
    auto chunk = co_await std::move(waiting);
    if (failed) co_return *failed;
    if (!chunk) co_return background_failed();
    if (chunk->error) co_return ExtendedError::io(chunk->error);
    bytes = std::move(chunk->bytes);
    at_end = bytes.empty();
  }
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
  auto preparing = rt::run_blocking(io.pool, [path] { return prepare_blob(path); }, io.cancel);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return background_failed();
  auto sending = send_prepared_blob(stream, std::move(start), std::move(*prepared), std::move(io));
  co_return co_await std::move(sending);
}

namespace {

Opened create_temporary(const fs::path& temporary) {
  std::error_code e;
  const fs::path parent = temporary.parent_path();
  if (!parent.empty()) fs::create_directories(parent, e);
  if (e) return {nullptr, e};
  return open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
}

// Steps 4 to 7 of a receive: the temporary file from creation to its last
// byte, count and hash checked. A chunk is written while the next arrives;
// at most one write is in flight, and none is left when this returns.
rt::Task<ExtendedResult<ReceivedBlob>> receive_into(session::SessionStream& stream, BlobStart start,
                                                    fs::path temporary, fs::path destination, BlobIo io) {
  // The file is made by the first write (or at the end, for an empty file),
  // so that a small file costs one call on the pool.
  auto file = std::make_shared<OpenFile>();
  const auto write_job = [file, temporary](std::vector<std::uint8_t> bytes) {
    return [file, temporary, bytes = std::move(bytes)]() -> std::error_code {
      if (!file->fd.open()) {
        auto [made, error] = create_temporary(temporary);
        if (error) return error;
        file->fd = std::move(made->fd);
      }
      file->hasher.update(std::span<const std::uint8_t>(bytes));
      return bytes.empty() ? std::error_code() : platform::write_all(file->fd.get(), bytes);
    };
  };

  const auto ex = co_await boost::asio::this_coro::executor;
  rt::TaskHandle<rt::BlockingResult<std::error_code>> writing;
  // The outcome of the write in flight, once it is done.
  const auto written = [](rt::TaskHandle<rt::BlockingResult<std::error_code>> w) -> rt::Task<std::optional<ExtendedError>> {
    if (!w.valid()) co_return std::nullopt;
    auto waiting = finish_blocking(std::move(w));
    auto done = co_await std::move(waiting);
    if (!done) co_return background_failed();
    if (*done) co_return ExtendedError::io(*done);
    co_return std::nullopt;
  };

  std::uint64_t received = 0;
  std::vector<std::uint8_t> hash;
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
      auto data = session::decode_payload<BlobData>(envelope.p);
      if (!data) {
        failure = ExtendedError::session(data.error());
        break;
      }
      received += data->data.size();
      if (received > start.size) {
        failure = ExtendedError::failed("more data than announced");
        break;
      }
      const std::size_t count = data->data.size();
      if (count == 0) continue;
      auto previous = written(std::move(writing));
      if ((failure = co_await std::move(previous))) break;
      writing = start_blocking(ex, io, write_job(std::move(data->data)));
      if (received == count) crash_point(kCrashMidFile);
    } else if (envelope.ty == MessageType::BlobEnd) {
      auto end = session::decode_payload<BlobEnd>(envelope.p);
      if (!end) {
        failure = ExtendedError::session(end.error());
        break;
      }
      hash = std::move(end->hash);
      if (received == 0) writing = start_blocking(ex, io, write_job({}));
      break;
    } else {
      failure = ExtendedError::failed(fmt::format("unexpected {} inside a file", protocol::message_kind_name(envelope.ty)));
      break;
    }
  }
  auto last = written(std::move(writing));
  auto last_failure = co_await std::move(last);
  if (failure) co_return *failure;
  if (last_failure) co_return *last_failure;
  const crypto::Blake3Digest digest = file->hasher.finalize();
  if (received != start.size || hash.size() != digest.size() || !std::equal(digest.begin(), digest.end(), hash.begin()))
    co_return ExtendedError::failed(start.name + " failed verification");
  co_return ReceivedBlob{digest, std::move(file), std::move(temporary), std::move(destination), start.modified};
}

}  // namespace

std::error_code settle_blob(ReceivedBlob& blob) {
  if (auto e = finish_received(*blob.file, blob.destination, blob.modified)) {
    ::unlink(blob.temporary.c_str());
    return e;
  }
  blob.file.reset();
  if (auto moved = rename_replacing(blob.temporary, blob.destination); !moved) return moved.error();
  return {};
}

rt::Task<ExtendedResult<ReceivedBlob>> receive_blob_bytes(session::SessionStream& stream, BlobStart start,
                                                          fs::path destination, std::uint64_t max_size, BlobIo io) {
  if (start.size > max_size) co_return ExtendedError::failed(start.name + " is larger than allowed");
  const fs::path temporary = partial_path(destination);
  auto receiving = receive_into(stream, std::move(start), temporary, std::move(destination), io);
  auto received = co_await std::move(receiving);
  if (!received) {
    // The pool may be gone with the node; the file is then removed here.
    auto removing = rt::run_blocking(io.pool, [temporary] { ::unlink(temporary.c_str()); });
    auto removed = co_await std::move(removing);
    if (!removed) ::unlink(temporary.c_str());
  }
  co_return received;
}

rt::Task<ExtendedResult<crypto::Blake3Digest>> receive_blob(session::SessionStream& stream, BlobStart start,
                                                            fs::path destination, std::uint64_t max_size, BlobIo io) {
  auto receiving = receive_blob_bytes(stream, std::move(start), std::move(destination), max_size, io);
  auto received = co_await std::move(receiving);
  if (!received) co_return received.error();
  auto settling = rt::run_blocking(io.pool, [blob = std::move(*received)]() mutable {
    const auto e = settle_blob(blob);
    return std::make_pair(e, blob.digest);
  }, io.cancel);
  auto settled = co_await std::move(settling);
  if (!settled) co_return background_failed();
  if (settled->first) co_return ExtendedError::io(settled->first);
  co_return settled->second;
}

}  // namespace vhb::sync
