#pragma once
// Test doubles of the services the pushed and handed-over features call, and
// a fixture that serves one stream of a pipe pair on beta for alpha.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/text.hpp"
#include "node/clipboard_services.hpp"
#include "node/feature_dispatch.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/payloads.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {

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

class HandoverStreams : public TwoNodes {
 protected:
  // Alpha sends `requests` and ends its side; beta serves the other end with
  // `serve`; then what alpha received.
  Received exchange(protocol::Capability kind, std::vector<Outgoing> requests, const FeatureHandler& serve) {
    auto pair = session::test::stream_pair(1 << 22, static_cast<std::uint8_t>(kind));
    for (auto& m : requests) (void)testing::block_on_real(ioc, pair.a.writer().send_payload(m.ty, m.payload));
    (void)testing::block_on_real(ioc, pair.a.finish());
    {
      FeatureCall call{b.node, std::move(pair.b), a.info, a.info.device_id, kind};
      testing::block_on_real(ioc, serve(call));
    }
    return testing::block_on_real(ioc, receive_all(pair.a));
  }

  std::vector<NodeEvent> events_of(const std::function<void()>& run) {
    auto events = b.node->subscribe();
    run();
    return drain(events);
  }
};

template <class E>
std::vector<E> events_of_kind(const std::vector<NodeEvent>& events) {
  std::vector<E> found;
  for (const auto& e : events) {
    if (const auto* v = std::get_if<E>(&e.value)) found.push_back(*v);
  }
  return found;
}

inline const std::string kPeerBadRequest = "peer error BadRequest: ";
inline const std::string kPeerInternal = "peer error Internal: ";

}  // namespace vhb::node::test
