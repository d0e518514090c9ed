#pragma once
// The receiving side of one file transfer: checks the offer, claims and
// loads the journal, answers with the resume points, runs the receive loop
// and tears it down, telling the sender why whenever it fails.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "identity/device_id.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session_stream.hpp"
#include "transfer/progress_tracker.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::transfer {

struct ReceiveFolders {
  std::filesystem::path download_dir;  // where finished files go
  std::filesystem::path partial_dir;   // root of the journals
};

// Whether an offer is taken at all: nothing, or the refusal's text.
using OfferCheck = std::function<rt::Task<boost::system::result<void, std::string>>(SharedManifest)>;

struct ReceiveRequest {
  session::SessionStreamReader reader;  // the offer's stream
  session::SessionStreamWriter writer;
  SharedManifest manifest;
  identity::DeviceId peer{};
  identity::DeviceId local{};
  ReceiveFolders folders;
  OfferCheck gate;  // none: every offer is taken
  rt::CancellationToken cancel;
  std::optional<ProgressSink> progress;
  bool extra_lanes_allowed = true;
  rt::WorkerPool workers;
  // Logical processors; none: the machine's (tests fix it).
  std::optional<unsigned> processors;
};

// The offer checks: devices, hash, chunk size, file count, total, id, paths.
// On a worker: a large offer's paths take a while.
TransferResult<void> validate_manifest(const TransferManifest& manifest, const identity::DeviceId& peer,
                                       const identity::DeviceId& local);

rt::Task<TransferResult<TransferSummary>> receive_files(ReceiveRequest request);

}  // namespace vhb::transfer
