// The dispatcher of inbound feature streams with a context of stand-ins:
// the kind check, the organisation's switch, the user's answer under grant
// ask and the hand-over to the handler of the kind.
#include "feature/feature_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "log/capture.hpp"
#include "feature/tests/cert_doubles.hpp"
#include "feature/tests/dispatch_helpers.hpp"
#include "feature/tests/feature_fixture.hpp"
#include "session/tests/session_test_support.hpp"

namespace vhb::feature::test {
namespace {

using protocol::Capability;

// Streams handed to the dispatcher over an in-memory pipe, within a real
// session between alpha and beta: the peer's identity is the session's.
class DispatchedStreams : public session::test::SessionPairFixture {
 protected:
  // Connects the two devices and installs one recording handler for all kinds, so a test sees
  // which kind was handed over, from whom, and whether the stream was still unread.
  void SetUp() override {
    connect_trusted(alpha, beta);
    // A fatal failure inside connect_trusted returns only from that function, so it has to be
    // tested for here.
    if (HasFatalFailure()) return;
    handlers.fill([this](FeatureCall& call) -> rt::Task<void> {
      // Reads what the opener sent first: the dispatcher must have left it.
      auto request = co_await call.stream.recv_envelope();
      // The tests send an empty Ack first; finding it here proves the dispatcher consumed nothing
      // of the request.
      const bool intact = request && *request && (*request)->ty == protocol::MessageType::Ack;
      served.push_back({call.kind, call.from, call.peer.device_id, intact});
    });
  }

  // Holds the sender twice, as the call's `from` and as the peer's device info, so that a test can
  // check both against the session's identity.
  struct Served {
    Capability kind;
    identity::DeviceId from;
    identity::DeviceId peer;
    bool request_intact;
  };

  // Served with beta's end of the session and a context of stand-ins.
  void serve(session::SessionStream stream) { run(serve_feature_stream(b.ctx, *theirs, std::move(stream), handlers)); }
  // Takes the events out, so a second call reports only refusals published since.
  std::vector<FeatureRefused> refusals() { return events_of_kind<FeatureRefused>(b.events.take()); }

  session::test::Device alpha = session::test::make_device("alpha");
  session::test::Device beta = session::test::make_device("beta");
  StandInContext b{"beta"};
  FeatureHandlers handlers;
  std::vector<Served> served;
};

// 200 names no kind, so there is nothing to hand over to. The opener gets neither an error text
// nor a clean end, and the refusal is recorded under the name "None".
TEST_F(DispatchedStreams, AnUnknownKindGetsNoReplyAndOneRefusal) {
  auto pair = session::test::stream_pair(1 << 20, 200);
  serve(std::move(pair.b));
  EXPECT_EQ(run(stream_texts(pair.a)), std::vector<std::string>{"failed"});
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(refusals(),
            (std::vector<FeatureRefused>{{alpha.info().device_id, "None", "not implemented on this device"}}));
}

TEST_F(DispatchedStreams, EachKindReachesItsHandlerUnlessThePolicyDisablesIt) {
  const struct {
    const char* name;
    std::vector<Capability> disabled;
  } cases[] = {{"nothing disabled", {}}, {"clipboard and print disabled", {Capability::Clipboard, Capability::Print}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole policy, so the second case does not inherit anything from the first.
    b.ctx->policy.replace(policy_disabling(c.disabled));
    for (const auto kind : protocol::all_capabilities()) {
      SCOPED_TRACE(std::string(codec::wire_name(kind)));
      const bool disabled = std::find(c.disabled.begin(), c.disabled.end(), kind) != c.disabled.end();
      (void)b.events.take();
      served.clear();
      // The kind travels as a single byte given when the stream is made, apart from the messages
      // sent on it.
      auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(kind));
      (void)run(pair.a.send_empty(protocol::MessageType::Ack));
      serve(std::move(pair.b));
      // The two sides hear different texts: the opener gets an error followed by a clean end,
      // while the local event gives a shorter reason with the kind's wire name.
      if (disabled) {
        EXPECT_TRUE(served.empty());
        EXPECT_EQ(run(stream_texts(pair.a)), (std::vector<std::string>{kBlockedText, "end"}));
        EXPECT_EQ(refusals(), (std::vector<FeatureRefused>{{alpha.info().device_id, std::string(codec::wire_name(kind)),
                                                            "blocked by organisation policy"}}));
      } else {
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].kind, kind);
        EXPECT_EQ(served[0].from, alpha.info().device_id);
        EXPECT_EQ(served[0].peer, alpha.info().device_id);
        EXPECT_TRUE(served[0].request_intact);
        EXPECT_TRUE(refusals().empty());
      }
    }
  }
}

// Runs every kind with a user who allows and one who denies. Kinds that ask on their own skip the
// dispatcher's question, or the user would be asked twice; they reach their handler even when the
// scripted answer is no, because that answer was not requested yet.
TEST_F(DispatchedStreams, UnderGrantAskTheUserIsAskedFirstUnlessTheFeatureAsksItself) {
  auto consent = std::make_shared<AnsweringConsent>();
  b.ctx->services.consent_prompt = consent;
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "allowed" : "denied");
    consent->answer = answer;
    for (const auto kind : protocol::all_capabilities()) {
      const std::string name(codec::wire_name(kind));
      SCOPED_TRACE(name);
      (void)b.events.take();
      served.clear();
      // Questions pile up in the shared consent, so they are cleared for each kind.
      consent->asked.clear();
      auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(kind));
      // Marks the stream as under grant ask; without this the dispatcher serves it without a
      // question.
      pair.b.set_ask_first();
      (void)run(pair.a.send_empty(protocol::MessageType::Ack));
      serve(std::move(pair.b));
      if (asks_user_itself(kind) || answer) {
        // Exactly one question for an ordinary kind, none for one that asks itself.
        EXPECT_EQ(consent->asked, asks_user_itself(kind) ? std::vector<Capability>{} : std::vector<Capability>{kind});
        ASSERT_EQ(served.size(), 1u);
        EXPECT_TRUE(served[0].request_intact);
        EXPECT_TRUE(refusals().empty());
        continue;
      }
      EXPECT_EQ(consent->asked, std::vector<Capability>{kind});
      EXPECT_TRUE(served.empty());
      EXPECT_EQ(run(stream_texts(pair.a)),
                (std::vector<std::string>{"peer error Rejected: declined by the user", "end"}));
      EXPECT_EQ(refusals(),
                (std::vector<FeatureRefused>{{alpha.info().device_id, name, "declined on the other device"}}));
    }
  }
  // The features that ask on their own are these four.
  std::vector<Capability> own;
  // Pins the list itself, since the loop above takes asks_user_itself at its word and would pass
  // with any set of kinds.
  for (const auto kind : protocol::all_capabilities()) {
    if (asks_user_itself(kind)) own.push_back(kind);
  }
  EXPECT_EQ(own, (std::vector<Capability>{Capability::FileTransfer, Capability::RemoteInput, Capability::Camera,
                                          Capability::CertMove}));
}

// With nobody present the refusal covers every kind, including those that ask on their own, and no
// question is put. It shows up as a log record, not as a refusal event.
TEST_F(DispatchedStreams, UnderGrantAskWithNobodyToAnswerEveryKindIsRefusedAsNeedingConfirmation) {
  // Captures from info upwards, the level at which the refusal is expected.
  log::CaptureSink logs{log::Level::info};
  auto consent = std::make_shared<AnsweringConsent>();
  consent->present = false;
  b.ctx->services.consent_prompt = consent;
  for (const auto kind : protocol::all_capabilities()) {
    const std::string name(codec::wire_name(kind));
    SCOPED_TRACE(name);
    (void)b.events.take();
    served.clear();
    auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(kind));
    pair.b.set_ask_first();
    (void)run(pair.a.send_empty(protocol::MessageType::Ack));
    serve(std::move(pair.b));
    EXPECT_TRUE(consent->asked.empty());
    EXPECT_TRUE(served.empty());
    EXPECT_EQ(run(stream_texts(pair.a)),
              (std::vector<std::string>{"peer error Unauthorized: " + name + ": requires confirmation", "end"}));
    EXPECT_TRUE(refusals().empty());
    const auto refused = logs.find("vhb_session", "stream refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->level, log::Level::info);
    EXPECT_EQ(refused->value("peer"), identity::encode_device_id(alpha.info().device_id));
    EXPECT_EQ(refused->value("denied"), name + ": requires confirmation");
    // Emptied so that the next kind has to produce its own record instead of matching this one.
    logs.clear();
  }
  // A stream under allow is served all the same.
  auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(Capability::Clipboard));
  (void)run(pair.a.send_empty(protocol::MessageType::Ack));
  // The consent still reports nobody present, but this stream was not marked ask-first, so it is
  // not needed.
  serve(std::move(pair.b));
  EXPECT_EQ(served.size(), 1u);
}

// The opener's end is destroyed before serving starts, so the error reply has no reader. The
// refusal must be published regardless, and the handler must stay uncalled.
TEST_F(DispatchedStreams, APolicyRefusalIsPublishedAfterThePeerHasGone) {
  b.ctx->policy.replace(policy_disabling({Capability::Clipboard}));
  auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(Capability::Clipboard));
  { auto gone = std::move(pair.a); }
  serve(std::move(pair.b));
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(refusals(),
            (std::vector<FeatureRefused>{{alpha.info().device_id, "clipboard", "blocked by organisation policy"}}));
}

}  // namespace
}  // namespace vhb::feature::test
