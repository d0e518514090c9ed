#include "feature/file_browser_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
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

// One served file: its descriptor, the hash of what was sent and its count.
// Owned by the blocking calls in turn, never by two at once.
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

// The next chunk (as much as fits, empty at the end of the file), hashed,
// read into `buffer` (a fresh one when it has no room).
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
  file.hasher.update(chunk.first(filled));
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
  auto resolving = rt::run_blocking(call.ctx->workers, [folders = std::move(folders),
                                                         components = std::move(components)] {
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
  auto listing = rt::run_blocking(call.ctx->workers, [folders = std::move(folders)] {
    return list_shared_roots(folders);
  });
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

rt::Task<void> serve_file(FeatureCall& call, fs::path path, std::string shown_path) {
  auto file = std::make_shared<ServedFile>();
  auto opening = rt::run_blocking(call.ctx->workers, [file, path] { return open_served_file(*file, path); });
  auto opened = co_await std::move(opening);
  if (!opened) {
    refuse(call, task_failed());
    co_return;
  }
  if (*opened) {
    refuse(call, ExtendedError::io(*opened));
    co_return;
  }
  // The next chunk is read (and hashed) on the pool while this one is sent;
  // the two chunks' buffers take turns.
  const auto executor = co_await boost::asio::this_coro::executor;
  session::PayloadBuffer spare;
  const auto read_next = [&] {
    return rt::spawn(executor, rt::run_blocking(call.ctx->workers, [file, buffer = std::move(spare)]() mutable {
                       return read_chunk(*file, std::move(buffer));
                     }));
  };
  auto next = read_next();
  for (;;) {
    auto joining = next.join();
    auto joined = co_await std::move(joining);
    if (!joined || !*joined) {
      refuse(call, task_failed());
      co_return;
    }
    ReadResult read = std::move(**joined);
    if (!read) {
      refuse(call, ExtendedError::io(read.error()));
      co_return;
    }
    if (read->length == 0) break;
    next = read_next();
    auto sending = call.stream.writer().send_payload_in_place(protocol::MessageType::FbData, read->payload);
    auto sent = co_await std::move(sending);
    spare = std::move(read->payload);
    if (!sent) {
      refuse(call, ExtendedError::session(sent.error()));
      co_return;
    }
  }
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
