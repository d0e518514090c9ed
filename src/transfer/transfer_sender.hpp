#pragma once
// The sending side of a file transfer: on an open "file_transfer" stream to a
// trusted device it offers the manifest, reads the receiver's acceptance with
// its resume points, moves the data over the lanes while the producer reads
// the files on the worker pool, announces the end and waits for the
// receiver's acknowledgement. It never retries by itself: a new call with the
// same manifest on a new stream resumes where the receiver's journal stands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "identity/device_id.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"
#include "transfer/path_list.hpp"
#include "transfer/progress_tracker.hpp"
#include "transfer/send_item.hpp"
#include "transfer/sender_lanes.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::transfer {

inline constexpr std::chrono::seconds kAcceptWaitLimit{300};
inline constexpr std::chrono::seconds kAcknowledgementWaitLimit{120};
// How long a failing send still listens for the receiver's own verdict.
inline constexpr std::chrono::seconds kFailureResultLook{2};
// Extra lanes only pay for this much chunked data or more.
inline constexpr std::uint64_t kMinBulkForExtraLanes = 33'554'432;

// Where each manifest file lies on this device, same index. Like the
// manifest, held once for a whole send: its attempts, and the producer of
// each, read the same list, so a send of many files never copies it. Made
// from a list of paths (held as a PathList) or from a PathList, which
// copies share.
class SharedSources {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): as SharedManifest
  SharedSources(const std::vector<std::filesystem::path>& paths) : paths_(paths) {}
  SharedSources(PathList paths) : paths_(std::move(paths)) {}  // NOLINT(google-explicit-constructor)

  const PathList& paths() const { return paths_; }

 private:
  PathList paths_;
};

struct SendFilesInput {
  session::SessionStream stream;  // to the target device
  SharedManifest manifest;
  SharedSources paths;  // one per manifest file
  identity::DeviceId peer{};
  std::optional<ProgressSink> progress;
  rt::CancellationToken cancel;
  LaneOpener lane_opener;  // empty: one lane only
};

// `on_accept` is told the receiver's resume points once it has accepted the offer.
using AcceptSeen = std::function<void(std::span<const std::uint64_t>)>;
rt::Task<TransferResult<TransferSummary>> send_files_to_device(rt::WorkerPool workers, SendFilesInput input,
                                                               AcceptSeen on_accept = {});

// One whole send over `session`: the manifest built from `items` on the
// worker pool (this device the source, the session's peer the target), a new
// "file_transfer" stream, then send_files_to_device with extra lanes allowed.
// A file that the receiver had partly and that failed its whole-file check
// (changed in place since, keeping its size and time) is sent once more, on
// a new stream of the same transfer: the receiver has dropped its chunks, so
// the file goes whole. A second failure is the send's.
rt::Task<TransferResult<TransferSummary>> send_files_on_session(
    rt::WorkerPool workers, session::Session session, std::vector<SendItem> items, identity::DeviceId own_id,
    std::optional<ProgressSink> progress, rt::CancellationToken cancel,
    std::function<void(const std::string&)> on_manifest = {});

// Starts the extra-lane manager when there is an opener; none otherwise.
std::optional<rt::TaskHandle<std::vector<LaneOutcome>>> spawn_lane_manager(rt::Executor ex, LaneManagerInput input);

// Bytes the receiver already holds: each file's resumed chunks, at most its size.
std::uint64_t resumed_bytes_of(const TransferManifest& manifest, std::span<const std::uint64_t> resume);
// Chunked bytes left to send (small files go whole and do not count).
std::uint64_t bulk_bytes_of(const TransferManifest& manifest, std::span<const std::uint64_t> resume, bool small_files);

}  // namespace vhb::transfer
