#pragma once
// Test doubles of the services the pushed and handed-over features call, and
// a fixture that serves one stream of a pipe pair with beta's feature context
// for alpha.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "codec/text.hpp"
#include "feature/clipboard_services.hpp"
#include "feature/feature_dispatch.hpp"
#include "feature/plus_services.hpp"
#include "feature/sync_services.hpp"
#include "feature/tests/feature_fixture.hpp"
#include "session/payloads.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"

namespace vhb::feature::test {

// Checks with fixed, recognisable rules: rich text is "sanitised" by
// dropping <script> elements; a link is trimmed and refused with credentials.
class ScriptedChecks final : public ClipboardChecks {
 public:
  std::optional<std::string> content_refusal;
  std::optional<std::string> context_refusal;

  std::optional<std::string> validate_clipboard_content(const clipboard::ClipboardContent&) const override {
    return content_refusal;
  }
  clipboard::ClipboardContent sanitize_clipboard_content(clipboard::ClipboardContent content) const override {
    if (auto* html = std::get_if<clipboard::ClipboardContent::Html>(&content.value)) {
      for (auto at = html->html.find("<script>"); at != std::string::npos; at = html->html.find("<script>")) {
        const auto end = html->html.find("</script>", at);
        html->html.erase(at, end == std::string::npos ? std::string::npos : end + 9 - at);
      }
    }
    return content;
  }
  boost::system::result<std::string, std::string> check_link_url(std::string_view url) const override {
    using Checked = boost::system::result<std::string, std::string>;
    if (url.find('@') != std::string_view::npos) {
      return Checked(boost::system::in_place_error, "links with embedded credentials are refused");
    }
    const auto trimmed = codec::trim_white_space(url);
    if (trimmed.rfind("http", 0) != 0) {
      return Checked(boost::system::in_place_error, "URL is not valid: relative URL without a base");
    }
    return Checked(boost::system::in_place_value, std::string(trimmed));
  }
  void clean_continue_context(clipboard::ContinueContext& context) const override {
    if (context.title) context.title = codec::without_controls(*context.title, 300, false);
  }
  std::optional<std::string> validate_continue_context(const clipboard::ContinueContext& context,
                                                       const identity::DeviceInfo& peer) const override {
    if (context.source_device != peer.device_id) return std::string("context was not made by the sending device");
    return context_refusal;
  }
};

// One sink for clipboard, links and continue contexts that fails when told.
class ScriptedSink final : public ClipboardSink, public LinkOpener, public ContinueSink {
 public:
  std::optional<std::string> failure;
  std::vector<clipboard::ClipboardContent> contents;
  std::vector<std::pair<std::string, std::optional<std::string>>> links;
  std::vector<clipboard::ContinueContext> contexts;

  rt::Task<ServiceResult> deliver(identity::DeviceInfo, clipboard::ClipboardItem item) override {
    contents.push_back(std::move(item.content));
    co_return answer();
  }
  rt::Task<ServiceResult> open(identity::DeviceInfo, std::string url, std::optional<std::string> title) override {
    links.emplace_back(std::move(url), std::move(title));
    co_return answer();
  }
  rt::Task<ServiceResult> deliver(identity::DeviceInfo, clipboard::ContinueContext context) override {
    contexts.push_back(std::move(context));
    co_return answer();
  }

 private:
  ServiceResult answer() const {
    if (failure) return ServiceResult(boost::system::in_place_error, *failure);
    return {};
  }
};

// Finds `available` files whatever it is asked; remembers what it was asked.
class ScriptedIndex final : public SearchIndex {
 public:
  std::size_t available = 80;
  bool fails = false;
  // Searches refresh and query on worker-pool threads while the test reads
  // what was asked on its own.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint32_t>> queries;
  std::vector<std::size_t> refreshed_folders;

  IndexRefresh refresh(const std::vector<plus::SharedFolder>& folders) override {
    std::lock_guard lock(mutex);
    refreshed_folders.push_back(folders.size());
    if (fails) throw std::runtime_error("index broken");
    return {folders.empty() ? 0u : 1234u, !folders.empty()};
  }
  std::vector<plus::Hit> query(std::string_view text, std::uint32_t limit, std::uint64_t now) override {
    std::lock_guard lock(mutex);
    queries.emplace_back(std::string(text), limit);
    EXPECT_GT(now, 1'600'000'000u);
    // Nothing indexed, nothing found.
    std::vector<plus::Hit> hits(refreshed_folders.back() == 0 ? 0 : available);
    for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = {"docs", "a/" + std::to_string(i), "f", i, 1, {}, 1.0F};
    return hits;
  }
};

// Ends the stream as a service would and gives what it was told to.
inline rt::Task<void> end_stream(session::SessionStream stream) { (void)co_await stream.close(); }

// Tests each of `names` with the check it was given; `between` runs after the first.
class ScriptedBackup final : public BackupReceiver, public FolderSyncService {
 public:
  session::ExtendedResult<sync::BackupResult> backup{sync::BackupResult{4, 3, 1, 2048, "Phone"}};
  session::ExtendedResult<sync::SyncStats> sync{sync::SyncStats{"Work", 1, 2, 3, {"a.txt"}, 99}};
  std::vector<std::string> names;
  std::function<void()> between;
  std::vector<std::optional<std::string>> verdicts;
  std::vector<std::filesystem::path> backup_dirs;
  std::vector<std::filesystem::path> state_dirs;

  rt::Task<session::ExtendedResult<sync::BackupResult>> serve_photo_backup(session::SessionStream stream,
                                                                           identity::DeviceInfo,
                                                                           std::filesystem::path backup_dir,
                                                                           FileNameCheck check) override {
    backup_dirs.push_back(backup_dir);
    test_names(check);
    co_await end_stream(std::move(stream));
    co_return backup;
  }
  rt::Task<session::ExtendedResult<sync::SyncStats>> serve_folder_sync(session::SessionStream stream,
                                                                       identity::DeviceInfo,
                                                                       std::filesystem::path state_dir,
                                                                       FileNameCheck check) override {
    state_dirs.push_back(state_dir);
    test_names(check);
    co_await end_stream(std::move(stream));
    co_return sync;
  }

 private:
  void test_names(const FileNameCheck& check) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      verdicts.push_back(check(names[i]));
      if (i == 0 && between) between();
    }
  }
};

// A message alpha sends before beta serves the stream.
struct Outgoing {
  protocol::MessageType ty;
  std::vector<std::uint8_t> payload;
};
template <class T>
Outgoing outgoing(protocol::MessageType ty, const T& payload) {
  return {ty, session::encode_payload(payload)};
}

// What alpha received: one text per message ("Ack", the type's name, the
// peer error's text), then "end" or "failed"; the payloads of the messages.
struct Received {
  std::vector<std::string> seen;
  std::vector<std::vector<std::uint8_t>> payloads;
};

inline rt::Task<Received> receive_all(session::SessionStream& stream) {
  Received out;
  for (int i = 0; i < 8; ++i) {
    auto next = co_await stream.recv_envelope();
    if (next && !*next) {
      out.seen.emplace_back("end");
      break;
    }
    if (next) {
      out.seen.emplace_back(protocol::message_kind_name((*next)->ty));
      out.payloads.push_back((*next)->p);
    } else if (next.error().kind() == session::SessionError::Kind::PeerError) {
      out.seen.push_back(next.error().display());
    } else {
      out.seen.emplace_back("failed");
      break;
    }
  }
  co_return out;
}

// Alpha sends `requests` and ends its side; `ctx` serves the other end with
// `serve` for `peer`; then what alpha received.
inline Received serve_exchange(boost::asio::io_context& ioc, std::shared_ptr<const FeatureContext> ctx,
                               const identity::DeviceInfo& peer, protocol::Capability kind,
                               std::vector<Outgoing> requests, const FeatureHandler& serve) {
  auto pair = session::test::stream_pair(1 << 22, static_cast<std::uint8_t>(kind));
  for (auto& m : requests) (void)testing::block_on_real(ioc, pair.a.writer().send_payload(m.ty, m.payload));
  (void)testing::block_on_real(ioc, pair.a.finish());
  {
    FeatureCall call{std::move(ctx), std::move(pair.b), peer, peer.device_id, kind};
    testing::block_on_real(ioc, serve(call));
  }
  return testing::block_on_real(ioc, receive_all(pair.a));
}

// The device on the asking end.
struct PeerDevice {
  identity::DeviceInfo info;
};

class HandoverStreams : public ::testing::Test {
 protected:
  Received exchange(protocol::Capability kind, std::vector<Outgoing> requests, const FeatureHandler& serve) {
    return serve_exchange(ioc, b.ctx, a.info, kind, std::move(requests), serve);
  }

  std::vector<FeatureEvent> events_of(const std::function<void()>& run) {
    (void)b.events.take();
    run();
    return b.events.take();
  }

  boost::asio::io_context ioc;
  PeerDevice a{session::test::make_device("alpha").info()};
  StandInContext b{"beta"};
};

inline const std::string kPeerBadRequest = "peer error BadRequest: ";
inline const std::string kPeerInternal = "peer error Internal: ";

}  // namespace vhb::feature::test
