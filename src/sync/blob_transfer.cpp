#include "sync/blob_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/api.hpp"
#include "platform/file_sync.hpp"
#include "platform/unique_fd.hpp"
#include "protocol/message_type.hpp"
#include "session/payloads.hpp"
#include "sync/crash_points.hpp"
#include "sync/file_helpers.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using feature::ExtendedError;
using feature::ExtendedResult;
using protocol::MessageType;

namespace {

ExtendedError background_failed() { return ExtendedError::io_message("background task failed"); }

// The file being sent or received and the hash of the bytes that passed so
// far; owned by the worker call that touches it, one call at a time.
struct OpenFile {
  platform::UniqueFd fd;
  crypto::Blake3 hasher;
};

using Opened = std::pair<std::shared_ptr<OpenFile>, std::error_code>;

Opened open_file(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {nullptr, errno_error()};
  auto file = std::make_shared<OpenFile>();
  file->fd.reset(fd);
  return {std::move(file), {}};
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

rt::Task<ExtendedResult<crypto::Blake3Digest>> send_blob(session::SessionStream& stream, BlobStart start, fs::path path,
                                                         BlobIo io) {
  auto opening = rt::run_blocking(io.pool, [path] { return open_file(path, O_RDONLY); }, io.cancel);
  auto opened = co_await std::move(opening);
  if (!opened) co_return background_failed();
  if (opened->second) co_return ExtendedError::io(opened->second);
  auto file = std::move(opened->first);

  auto announced = co_await stream.send(MessageType::BlobStart, start);
  if (!announced) co_return ExtendedError::session(announced.error());

  std::uint64_t sent = 0;
  for (;;) {
    auto reading = rt::run_blocking(io.pool, [file] { return read_chunk(*file); }, io.cancel);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return background_failed();
    if (chunk->error) co_return ExtendedError::io(chunk->error);
    if (chunk->bytes.empty()) break;
    sent += chunk->bytes.size();
    if (sent > start.size) co_return ExtendedError::failed(start.name + " grew while sending");
    auto written = co_await stream.writer().send_payload(MessageType::BlobData, encode_blob_data(chunk->bytes));
    if (!written) co_return ExtendedError::session(written.error());
    if (sent == chunk->bytes.size()) crash_point(kCrashMidFile);
  }
  if (sent != start.size) co_return ExtendedError::failed(start.name + " changed while sending");
  const crypto::Blake3Digest digest = file->hasher.finalize();
  BlobEnd end;
  end.hash.assign(digest.begin(), digest.end());
  auto ended = co_await stream.send(MessageType::BlobEnd, end);
  if (!ended) co_return ExtendedError::session(ended.error());
  co_return digest;
}

namespace {

// Steps 4 to 8 of a receive: the temporary file from creation to a flushed,
// closed file whose count and hash are checked.
rt::Task<ExtendedResult<crypto::Blake3Digest>> receive_into(session::SessionStream& stream, BlobStart start,
                                                            fs::path temporary, fs::path destination, BlobIo io) {
  auto creating =
      rt::run_blocking(io.pool, [temporary] { return open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC); }, io.cancel);
  auto created = co_await std::move(creating);
  if (!created) co_return background_failed();
  if (created->second) co_return ExtendedError::io(created->second);
  auto file = std::move(created->first);

  std::uint64_t received = 0;
  std::vector<std::uint8_t> hash;
  for (;;) {
    auto next = co_await stream.recv_envelope();
    if (!next) co_return ExtendedError::session(next.error());
    if (!*next) co_return ExtendedError::session(session::SessionError::closed("stream ended mid-file"));
    protocol::Envelope& envelope = **next;
    if (envelope.ty == MessageType::BlobData) {
      auto data = session::decode_payload<BlobData>(envelope.p);
      if (!data) co_return ExtendedError::session(data.error());
      received += data->data.size();
      if (received > start.size) co_return ExtendedError::failed("more data than announced");
      if (data->data.empty()) continue;
      auto writing = rt::run_blocking(
          io.pool,
          [file, bytes = std::move(data->data)] {
            file->hasher.update(std::span<const std::uint8_t>(bytes));
            return platform::write_all(file->fd.get(), bytes);
          },
          io.cancel);
      auto written = co_await std::move(writing);
      if (!written) co_return background_failed();
      if (*written) co_return ExtendedError::io(*written);
      if (received == data->data.size()) crash_point(kCrashMidFile);
    } else if (envelope.ty == MessageType::BlobEnd) {
      auto end = session::decode_payload<BlobEnd>(envelope.p);
      if (!end) co_return ExtendedError::session(end.error());
      hash = std::move(end->hash);
      break;
    } else {
      co_return ExtendedError::failed(fmt::format("unexpected {} inside a file", protocol::message_kind_name(envelope.ty)));
    }
  }
  const crypto::Blake3Digest digest = file->hasher.finalize();
  if (received != start.size || hash.size() != digest.size() || !std::equal(digest.begin(), digest.end(), hash.begin()))
    co_return ExtendedError::failed(start.name + " failed verification");

  auto finishing = rt::run_blocking(
      io.pool, [file, destination, modified = start.modified] { return finish_received(*file, destination, modified); },
      io.cancel);
  auto finished = co_await std::move(finishing);
  if (!finished) co_return background_failed();
  if (*finished) co_return ExtendedError::io(*finished);
  co_return digest;
}

}  // namespace

rt::Task<ExtendedResult<crypto::Blake3Digest>> receive_blob(session::SessionStream& stream, BlobStart start,
                                                            fs::path destination, std::uint64_t max_size, BlobIo io) {
  if (start.size > max_size) co_return ExtendedError::failed(start.name + " is larger than allowed");
  const fs::path parent = destination.parent_path();
  if (!parent.empty()) {
    auto making = rt::run_blocking(
        io.pool,
        [parent] {
          std::error_code e;
          fs::create_directories(parent, e);
          return e;
        },
        io.cancel);
    auto made = co_await std::move(making);
    if (!made) co_return background_failed();
    if (*made) co_return ExtendedError::io(*made);
  }
  const fs::path temporary = partial_path(destination);
  auto receiving = receive_into(stream, std::move(start), temporary, destination, io);
  auto received = co_await std::move(receiving);
  if (!received) {
    // The pool may be gone with the node; the file is then removed here.
    auto removing = rt::run_blocking(io.pool, [temporary] { ::unlink(temporary.c_str()); });
    auto removed = co_await std::move(removing);
    if (!removed) ::unlink(temporary.c_str());
    co_return received.error();
  }
  auto placing = rt::run_blocking(io.pool, [temporary, destination] { return rename_replacing(temporary, destination); },
                                  io.cancel);
  auto placed = co_await std::move(placing);
  if (!placed) co_return background_failed();
  if (!*placed) co_return ExtendedError::io(placed->error());
  co_return *received;
}

}  // namespace vhb::sync
