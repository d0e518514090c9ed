/*
 * Builds the in-memory feature context that the tests serve streams with, and keeps the events it
 * publishes. The constructor fills one shared FeatureContext in steps: identity and folders first,
 * then platform services, the drop store, the hand-over services on the context's own worker pool,
 * and last the event sink. EventLog passes events from the publishing thread to the test through
 * state guarded by a mutex. The destructor cancels and then joins the workers.
 */
#include "feature/tests/feature_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "clipboard/clipboard_history.hpp"
#include "drop/drop_store.hpp"
#include "feature/cert_move_service.hpp"
#include "feature/clipboard_services.hpp"
#include "feature/sync_exchanges.hpp"
#include "feature/search_snippet_services.hpp"
#include "feature/stream_print_service.hpp"
#include "feature/transfer_feature.hpp"
#include "plus/search_index.hpp"
#include "plus/snippet_store.hpp"
#include "session/tests/session_test_support.hpp"

namespace vhb::feature::test {

namespace {

// Large enough for anything a test sends.
constexpr std::uint64_t kTestTransferLimit = std::uint64_t{1} << 40;
constexpr std::size_t kTestWorkerThreads = 2;

}  // namespace

FeatureEventSink EventLog::sink() {
  // The lambda holds its own reference to the state, so a sink kept by a context stays valid even
  // after the EventLog is gone.
  return [state = state_](FeatureEvent event) {
    std::lock_guard lock(state->mutex);
    state->events.push_back(std::move(event));
  };
}

std::vector<FeatureEvent> EventLog::take() {
  std::lock_guard lock(state_->mutex);
  // Leaves an empty list behind under the same lock, so an event lands in exactly one take.
  return std::exchange(state_->events, {});
}

StandInContext::StandInContext(std::string name)
    : info(session::test::make_device(std::move(name)).info()),
      ctx(std::make_shared<FeatureContext>(rt::WorkerPool(kTestWorkerThreads))) {
  namespace fs = std::filesystem;
  const fs::path root = dir.path();
  ctx->own_id = info.device_id;
  ctx->folders =
      FeatureFolders{root / "downloads", root / "partial", root / "backup", root / "sync", root / "print-spool"};
  // The partial and print-spool folders are not created here; a test that needs them on disk must
  // not assume they exist.
  for (const auto& folder : {ctx->folders.download_dir, ctx->folders.backup_dir, ctx->folders.sync_dir}) {
    fs::create_directories(folder);
  }
  ctx->services = PlatformServices::create(nullptr, inbox, kTestTransferLimit);
  auto store = drop::open_drop_store(root / "my-drop");
  EXPECT_TRUE(store) << store.error().display();
  // The EXPECT above does not stop the constructor, so a failed open must not be dereferenced.
  if (store) ctx->drop_store = std::move(*store);
  const rt::WorkerPool& workers = ctx->workers;
  HandoverServices& handover = ctx->handover;
  handover.clipboard_checks = std::make_shared<ClipboardSubsystemChecks>();
  handover.clipboard_history = std::make_shared<clipboard::ClipboardHistory>(clipboard::kClipboardHistoryEntries,
                                                                             clipboard::kClipboardHistoryBytes, true);
  handover.file_receiver = make_transfer_file_receiver(workers);
  handover.print = std::make_shared<StreamPrintService>(workers);
  handover.cert_move = std::make_shared<CertificateSetMove>(workers);
  // One object fills both the backup and the sync slot, sharing the context's policy and cancel
  // handle.
  auto exchanges = std::make_shared<SyncExchanges>(workers, ctx->policy, ctx->cancel);
  handover.photo_backup = exchanges;
  handover.folder_sync = exchanges;
  handover.search_index = search_index_service(std::make_shared<plus::SearchIndex>());
  handover.snippets = snippet_store_service(plus::SnippetStore::load(root));
  // The extension rules of the policy in force, as the node's check reads them.
  ctx->received_file_check = [policy = ctx->policy](std::string_view file) {
    return policy.read([&](const policy::Policy& p) { return p.check_file_name(file); });
  };
  ctx->events = events.sink();
}

StandInContext::~StandInContext() {
  // Cancelling comes first, so work that watches the handle can stop early instead of holding up
  // the join.
  ctx->cancel.cancel();
  ctx->workers.join();
}

}  // namespace vhb::feature::test
