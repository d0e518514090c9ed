#pragma once
// One file over a sync or backup stream that the caller owns: BlobStart, any
// number of BlobData, BlobEnd with the BLAKE3 hash. Nothing is acknowledged;
// the stream is neither opened nor finished here. File work runs on the
// worker pool; the receiver writes a temporary file beside the destination,
// checks count and hash, flushes it, sets its time and renames it into place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/blake3.hpp"
#include "session/extended_error.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/payload_buffer.hpp"
#include "session/session_stream.hpp"
#include "sync/blob_messages.hpp"
#include "sync/sync_state.hpp"

namespace vhb::sync {

// Bytes of one file read, and so of one BlobData from this side.
inline constexpr std::size_t kBlobChunkSize = 262'144;
// The largest file a sync or backup receives.
inline constexpr std::uint64_t kMaxBlobSize = 17'179'869'184;
// How far ahead of the present a received file's time may lie.
inline constexpr std::uint64_t kMaxFutureSeconds = 86'400;

// Where a blob's file work runs.
struct BlobIo {
  rt::WorkerPool pool;
  rt::CancellationToken cancel{};
};

// What a side that receives files needs of its device: the pool for the
// file work, the organisation's name check and its size limit.
struct ReceiveContext {
  rt::WorkerPool pool;
  NameCheck check_name;
  // The largest file received: 16 GiB, or less when the organisation says so.
  std::uint64_t max_file_size = kMaxBlobSize;
  rt::CancellationToken cancel{};
  BlobIo io() const { return BlobIo{pool, cancel}; }
};

// A file being sent or received and the hash of the bytes that passed so
// far; touched by one worker call at a time.
struct OpenBlobFile;

// Sends `path` announced by `start` (whose size must be the file's length).
rt::Task<session::ExtendedResult<crypto::Blake3Digest>> send_blob(session::SessionStream& stream, BlobStart start,
                                                                  std::filesystem::path path, BlobIo io);

// A file opened for sending with its first chunk read, so that a sender can
// ready the next file on the pool while this one is on the wire.
struct PreparedBlob {
  std::shared_ptr<OpenBlobFile> file;
  struct Chunk {
    session::PayloadBuffer payload;  // laid out as its BlobData payload
    std::size_t length = 0;          // the file's bytes in it
  };
  std::vector<Chunk> chunks;  // read so far, in order
  bool at_end = false;                            // the last read found the end of the file
  std::error_code error;
};
// Blocking: opens `path` and reads its first chunk; after a short one it
// reads on to the end of the file, so that a small file needs nothing more.
PreparedBlob prepare_blob(const std::filesystem::path& path);
// send_blob of a prepared file.
rt::Task<session::ExtendedResult<crypto::Blake3Digest>> send_prepared_blob(session::SessionStream& stream,
                                                                           BlobStart start, PreparedBlob prepared,
                                                                           BlobIo io);

// Receives the file `start` announced into `destination`; on failure the
// destination is as it was and no temporary file is left, except when the
// final rename fails (the complete temporary file then stays).
rt::Task<session::ExtendedResult<crypto::Blake3Digest>> receive_blob(session::SessionStream& stream, BlobStart start,
                                                                     std::filesystem::path destination,
                                                                     std::uint64_t max_size, BlobIo io);

// A file whose bytes have all been read from the stream and handed to the
// pool: its last write may still run, and its count and hash are checked
// once that is done.
struct ArrivingBlob {
  std::string name;
  std::uint64_t size = 0;      // as announced
  std::uint64_t modified = 0;  // as announced
  std::shared_ptr<OpenBlobFile> file;
  std::filesystem::path temporary;
  std::filesystem::path destination;
  std::uint64_t received = 0;
  std::vector<std::uint8_t> hash;  // BlobEnd's
  rt::TaskHandle<rt::BlockingResult<std::error_code>> last_write;
};
// The first half of receive_blob_bytes: the file's messages read and its
// writes started, so that the stream can go on to the next file while the
// last write runs. On failure no temporary file is left.
rt::Task<session::ExtendedResult<ArrivingBlob>> receive_blob_arrival(session::SessionStream& stream, BlobStart start,
                                                                     std::filesystem::path destination,
                                                                     std::uint64_t max_size, BlobIo io);

// A file whose bytes have all arrived in its temporary file and matched
// their hash; not yet flushed nor in place.
struct ReceivedBlob {
  crypto::Blake3Digest digest;
  std::shared_ptr<OpenBlobFile> file;
  std::filesystem::path temporary;
  std::filesystem::path destination;
  std::uint64_t modified = 0;
};
// receive_blob up to the flush: on failure no temporary file is left.
rt::Task<session::ExtendedResult<ReceivedBlob>> receive_blob_bytes(session::SessionStream& stream, BlobStart start,
                                                                   std::filesystem::path destination,
                                                                   std::uint64_t max_size, BlobIo io);
// The second half: waits for the last write and checks count and hash. On
// failure no temporary file is left.
rt::Task<session::ExtendedResult<ReceivedBlob>> complete_blob_arrival(ArrivingBlob arriving, BlobIo io);
// Blocking: gives the file its time, flushes and closes it, and renames it
// into its destination. A failed flush removes the temporary file; a failed
// rename leaves it, complete.
std::error_code settle_blob(ReceivedBlob& blob);
// settle_blob without the rename, which the caller makes later: the file,
// flushed and closed, keeps its temporary name. A failed flush removes it.
std::error_code flush_blob(ReceivedBlob& blob);

// The time to give a received file: none for 0, else the earlier of
// `modified` and now + 24 h.
std::optional<std::chrono::system_clock::time_point> clamped_mtime(
    std::uint64_t modified, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vhb::sync
