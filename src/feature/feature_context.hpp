#pragma once
// What the feature services see of the node: one context that node start-up
// builds once and hands to every feature stream it serves. It holds shared
// handles only, so a copy reaches the same providers, pool, policy, token
// and event channel; replacing a provider in it takes effect for the next
// stream served.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "feature/feature_event.hpp"
#include "feature/file_name_check.hpp"
#include "feature/handover_services.hpp"
#include "feature/platform_services.hpp"
#include "identity/device_id.hpp"
#include "plus/folder_entry.hpp"
#include "policy/shared_policy.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/offer_budget.hpp"

namespace vhb::drop {
class DropStore;
}

namespace vhb::feature {

// Where the features put what they receive.
struct FeatureFolders {
  std::filesystem::path download_dir;     // received files
  std::filesystem::path partial_dir;      // incomplete incoming transfers
  std::filesystem::path backup_dir;       // photo backups of other devices
  std::filesystem::path sync_dir;         // the sync folder registry and its state
  std::filesystem::path print_spool_dir;  // documents waiting to be printed
};

// Publishes one event; must not block.
using FeatureEventSink = std::function<void(FeatureEvent)>;
// This device's shared folders as they stand now.
using SharedFoldersSource = std::function<rt::Task<std::vector<plus::SharedFolder>>()>;

struct FeatureContext {
  explicit FeatureContext(rt::WorkerPool pool) : workers(std::move(pool)) {}

  identity::DeviceId own_id;
  FeatureFolders folders;
  PlatformServices services;
  HandoverServices handover;
  std::shared_ptr<drop::DropStore> drop_store;  // Ra Ruda
  policy::SharedPolicy policy;
  // The organisation's rules for the name of a file received by sync or
  // backup, read afresh at every call.
  FileNameCheck received_file_check;
  rt::WorkerPool workers;
  // Cancelled when the node stops.
  rt::CancellationToken cancel;
  FeatureEventSink events;
  SharedFoldersSource shared_folder_source;
  // What the peers' offers may hold at once.
  std::shared_ptr<transfer::OfferBudget> offer_budget = transfer::OfferBudget::create();

  // Never blocks, never fails; dropped without a sink.
  void emit(FeatureEvent event) const;
  // None without a source.
  rt::Task<std::vector<plus::SharedFolder>> shared_folders() const;
};

}  // namespace vhb::feature
