// The asking side of mirrored notifications against a scripted peer over an
// in-memory session: what goes out after the privacy level and the cleaning,
// what is refused before any stream opens, and how the peer's answer reads.
#include "feature/notification_send.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "protocol/error_payload.hpp"
#include "session/capabilities.hpp"
#include "session/session_handshake.hpp"
#include "session/tests/session_test_support.hpp"

namespace vhb::feature::test::sending {
namespace {

using protocol::MessageType;
using session::SessionStream;
namespace st = session::test;

using PeerScript = std::function<rt::Task<void>(SessionStream&)>;

// Leaves the stream open; serve_streams puts it in `held` afterwards.
rt::Task<void> ack(SessionStream& s) { co_await s.send_empty(MessageType::Ack); }

PeerScript error_reply(protocol::ErrorCode code, std::string message) {
  // The captures live in the closure, not in the coroutine frame, so the closure must outlive the
  // running task. serve_streams ensures this by keeping the script as its own parameter while it
  // awaits it.
  return [code, message](SessionStream& s) -> rt::Task<void> {
    const protocol::ErrorPayload payload{code, message};  // not a temporary inside co_await (g++ 12)
    co_await s.send(MessageType::Error, payload);
  };
}

// The peer acknowledges, then drops its end without the authenticated end,
// so that the asking side's close fails.
rt::Task<void> ack_then_cut(SessionStream& s) {
  // Sent and flushed before the stream is dropped, so that the asking side gets its Ack and only
  // the close after it fails.
  co_await s.send_empty(MessageType::Ack);
  (void)co_await s.writer().flush();
  // Takes the stream over and destroys it when the coroutine ends. What serve_streams then puts in
  // `held` is only the moved-from object.
  SessionStream gone = std::move(s);
}

// One line per message the peer received: its type and its payload as JSON;
// a Notify also shows its map's first byte (0xa7: 7 entries, 0xa8: 8).
std::string describe(const protocol::Envelope& e) {
  // A payload that does not decode yields its error text, so it shows up as a mismatch in the
  // comparison instead of ending the peer's task.
  switch (e.ty) {
    case MessageType::Notify: {
      auto n = session::decode_payload<Notification>(e.p);
      return fmt::format("Notify {:#04x} {}", e.p.empty() ? 0 : e.p[0], n ? codec::to_json(*n) : n.error().display());
    }
    case MessageType::NotifyReply: {
      auto r = session::decode_payload<feature::NotifyReplyPayload>(e.p);
      // Keys longer than 8 bytes appear as their length, which keeps the 256-byte key out of the
      // expected strings. The text goes through to_json, hence the quotes around it.
      return r ? fmt::format("NotifyReply {} {}", r->key.size() > 8 ? fmt::format("{} bytes", r->key.size()) : r->key,
                             codec::to_json(r->text))
               : r.error().display();
    }
    case MessageType::NotifyDismiss: {
      auto d = session::decode_payload<feature::NotifyDismissPayload>(e.p);
      return d ? "NotifyDismiss " + d->key : d.error().display();
    }
    default: return fmt::format("type {:#06x}", static_cast<unsigned>(e.ty));
  }
}

// The fixture for a session whose far end runs a script. A test calls connect first and then
// serve, which may be called again to change the script; TearDown undoes both.
struct Peer : st::SessionPairFixture {
  // Shared with the serving task, which holds its own references to this and to `held`.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  // Dropping a stream is something the asking side can notice, as ack_then_cut shows. Keeping the
  // streams here lets the silent peer lead to a timeout and not to a closed stream.
  std::shared_ptr<std::vector<SessionStream>> held = std::make_shared<std::vector<SessionStream>>();
  // Not valid until the first serve, which is why the waits below test valid() before
  // is_finished().
  rt::TaskHandle<void> serving;

  // A session with a bob that speaks `bob_ranges`.
  void connect(session::CapabilityRanges bob_ranges) {
    connect_trusted(st::make_device("alice"), st::make_device("bob", std::move(bob_ranges)));
  }
  // The order matters: the serving task ends first, so it can no longer add streams, then the held
  // streams go, and the sessions close last.
  void TearDown() override {
    serving.abort();
    run_until([&] { return !serving.valid() || serving.is_finished(); });
    held->clear();
    close_sessions();
  }

  // Serves every stream the asking side opens: records its one message,
  // answers with `script` and keeps its end open until the test is over.
  void serve(PeerScript script) {
    // The previous loop has to be finished before the next starts. Two loops accepting on one
    // session could hand a stream to the old script.
    serving.abort();
    run_until([&] { return !serving.valid() || serving.is_finished(); });
    serving = rt::spawn(ex(), serve_streams(*theirs, std::move(script), seen, held));
  }
  // Static and with parameters by value, so the coroutine frame owns all it uses and does not
  // depend on the fixture object.
  static rt::Task<void> serve_streams(session::Session s, PeerScript script,
                                      std::shared_ptr<std::vector<std::string>> seen,
                                      std::shared_ptr<std::vector<SessionStream>> held) {
    for (;;) {
      // Fails once the session can give no more streams, which ends the loop normally.
      auto accepted = co_await s.accept_stream();
      if (!accepted) co_return;
      auto message = co_await accepted->recv_envelope();
      // A receive error and a stream that ends without a message are both recorded as "no
      // message".
      seen->push_back(message && *message ? describe(**message) : "no message");
      // Streams are served one at a time: the next one is accepted only after this script returns.
      co_await script(*accepted);
      held->push_back(std::move(*accepted));
    }
  }
};

using Operation = std::function<rt::Task<std::string>(session::Session)>;

// A result as text: the reply value, or the error's display text.
template <class T>
std::string as_text(const session::ExtendedResult<T>& r) {
  if (!r) return "error: " + r.error().display();
  // A reply carries no value on success, so there is nothing to dereference. The branch has to be
  // constexpr, as *r in the other one would not compile for void.
  if constexpr (std::is_void_v<T>) {
    return "done";
  } else {
    return *r ? "true" : "false";
  }
}

// The returned closure holds the notification and the privacy level. The Case table keeps that
// closure alive while its task runs.
Operation send(Notification n, NotificationPrivacy privacy) {
  return [n, privacy](session::Session s) -> rt::Task<std::string> {
    auto sending = send_notification_on(std::move(s), n, privacy);
    co_return as_text(co_await std::move(sending));
  };
}
// Success reads as "done", since this operation has no true or false to report.
Operation reply(std::string key, std::string text) {
  return [key, text](session::Session s) -> rt::Task<std::string> {
    auto replying = reply_notification_on(std::move(s), key, text);
    co_return as_text(co_await std::move(replying));
  };
}
// Reads as "true" after an Ack and as "false" when the other device cannot take a dismissal and
// nothing was sent.
Operation dismiss(std::string key) {
  return [key](session::Session s) -> rt::Task<std::string> {
    auto dismissing = dismiss_notification_on(std::move(s), key);
    co_return as_text(co_await std::move(dismissing));
  };
}

// The BEL at the end of the app name is deliberate: each expected message has plain "Chat", so
// every send of it also checks the cleaning.
const Notification kChat{.app = "Chat\x07",
                         .app_id = "org.chat",
                         .title = "Ana",
                         .body = "see you at 8",
                         .posted_at = 1700000000,
                         .key = "k1",
                         .can_reply = true,
                         .category = "msg"};

// Changes a copy, so kChat stays the same for all cases.
Notification with(std::function<void(Notification&)> change) {
  Notification n = kChat;
  change(n);
  return n;
}

// Expected messages go through the same to_json as describe, so the strings compare every field,
// including those the test did not touch.
std::string json_of(std::function<void(Notification&)> change) { return codec::to_json(with(std::move(change))); }

struct Case {
  std::string name;
  Operation operation;
  PeerScript peer;
  std::string result;
  std::vector<std::string> seen;  // what reached the peer; empty: no stream was opened
};

class NotificationSend : public Peer {
 protected:
  // Runs the cases in order on the one session made by connect, which must have succeeded before.
  // Each case gets a fresh record and its own script.
  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      seen->clear();
      serve(c.peer);
      auto result = run(c.operation(*ours));
      // Whatever the peer still had to receive has arrived by now.
      run_until([] { return false; }, std::chrono::seconds(1));
      EXPECT_EQ(result, c.result);
      // Checked for local refusals too: the peer would have answered with an Ack, so only an empty
      // record shows that nothing was sent.
      EXPECT_EQ(*seen, c.seen);
    }
  }
};

TEST_F(NotificationSend, WhatGoesOutAndHowEachAnswerReads) {
  // A failed ASSERT inside connect only leaves that function. The wrapper ends the test as well,
  // before `ours` is used.
  ASSERT_NO_FATAL_FAILURE(connect(session::local_capabilities()));
  // The longest key that is accepted; the cases add one more "k" to get the first that is refused,
  // at 257 bytes.
  const std::string k256(256, 'k');
  const std::string title250(250, 't');
  // Refusals made locally have an empty last field, while errors that come from the peer's answer
  // list the message that went out first. The peer's codes read differently: Internal shows code
  // and message, NotSupported adds its message to a fixed text, and Rejected drops the peer's
  // "no". An Ack settles the result, so a close that fails after it still gives "true" for a
  // notification or a dismissal.
  const std::vector<Case> cases = {
      {"default privacy keeps no title or body",
       send(kChat, NotificationPrivacy::app_name_only),
       ack,
       "true",
       {"Notify 0xa8 " + json_of([](Notification& n) {
          n.app = "Chat";
          // Title and body are withheld but remain in the map as null, so it still has 8 entries
          // (0xa8).
          n.title.reset();
          n.body.reset();
        })}},
      {"title level without a category: 7 entries, the title cut to 200",
       send(with([&](Notification& n) {
              n.title = title250;
              // Unlike an empty title, a missing category is left out of the map altogether, which
              // makes the head 0xa7.
              n.category.reset();
            }),
            NotificationPrivacy::title),
       ack,
       "true",
       {"Notify 0xa7 " + json_of([](Notification& n) {
          n.app = "Chat";
          // 250 characters went in; the cut comes after the privacy level has let the title
          // through.
          n.title = std::string(200, 't');
          n.body.reset();
          n.category.reset();
        })}},
      {"everything, a control-only title goes as null",
       send(with([](Notification& n) { n.title = "\x01\x1b"; }), NotificationPrivacy::title_and_body),
       ack,
       "true",
       {"Notify 0xa8 " + json_of([](Notification& n) {
          n.app = "Chat";
          // Once its control characters are removed nothing is left of the title, and it is sent
          // as null rather than as an empty string.
          n.title.reset();
        })}},
      {"block sends nothing", send(kChat, NotificationPrivacy::block), ack, "false", {}},
      {"an app of control characters only",
       send(with([](Notification& n) { n.app = "\x01\x7f\xc2\x85"; }), NotificationPrivacy::title_and_body),
       ack,
       "error: notification without app name",
       {}},
      {"the other device cannot show it",
       send(kChat, NotificationPrivacy::title),
       error_reply(protocol::ErrorCode::Internal, "no room"),
       "error: peer error Internal: no room",
       {"Notify 0xa8 " + json_of([](Notification& n) {
          n.app = "Chat";
          // The title level lets "Ana" through and holds back only the body.
          n.body.reset();
        })}},
      {"Ack, then the close fails",
       send(kChat, NotificationPrivacy::app_name_only),
       ack_then_cut,
       "true",
       {"Notify 0xa8 " + json_of([](Notification& n) {
          n.app = "Chat";
          n.title.reset();
          n.body.reset();
        })}},
      {"reply loses a trailing BEL", reply("k1", "on my way\x07"), ack, "done", {R"(NotifyReply k1 "on my way")"}},
      {"reply with a 256-byte key", reply(k256, "ok"), ack, "done", {R"(NotifyReply 256 bytes "ok")"}},
      {"reply with a 257-byte key", reply(k256 + "k", "ok"), ack, "error: empty reply", {}},
      {"reply of spaces and newlines", reply("k1", "  \n \n"), ack, "error: empty reply", {}},
      {"the other device cannot reply",
       reply("k1", "yes"),
       error_reply(protocol::ErrorCode::NotSupported, "this device cannot reply to notifications"),
       "error: not available on that device: this device cannot reply to notifications",
       {R"(NotifyReply k1 "yes")"}},
      {"the other device refuses the text",
       reply("k1", "yes"),
       error_reply(protocol::ErrorCode::BadRequest, "empty reply"),
       "error: empty reply",
       {R"(NotifyReply k1 "yes")"}},
      {"declined",
       reply("k1", "yes"),
       error_reply(protocol::ErrorCode::Rejected, "no"),
       "error: declined on the other device",
       {R"(NotifyReply k1 "yes")"}},
      {"dismiss", dismiss("k1"), ack, "true", {"NotifyDismiss k1"}},
      {"dismiss, then the close fails", dismiss("k1"), ack_then_cut, "true", {"NotifyDismiss k1"}},
      {"dismiss with an empty key", dismiss(""), ack, "error: bad notification key", {}},
      {"dismiss with a 257-byte key", dismiss(k256 + "k"), ack, "error: bad notification key", {}},
      {"the peer ends the stream",
       dismiss("k1"),
       [](SessionStream& s) -> rt::Task<void> { co_await s.finish(); },
       "error: session closed: stream ended",
       {"NotifyDismiss k1"}},
      {"another message type",
       dismiss("k1"),
       [](SessionStream& s) -> rt::Task<void> { co_await s.send_empty(MessageType::Notify); },
       "error: protocol: expected Ack, got Notify",
       {"NotifyDismiss k1"}},
      {"silence",
       dismiss("k1"),
       [](SessionStream&) -> rt::Task<void> { co_return; },
       "error: timed out waiting for Ack",
       {"NotifyDismiss k1"}},
  };
  // All cases share one session, so a cut stream, a refusal or a timeout must leave it usable for
  // the cases that follow.
  run_cases(cases);
}

TEST_F(NotificationSend, AnOlderDeviceCannotDismiss) {
  auto ranges = session::local_capabilities();
  // A range of 1 to 1 leaves version 1 as the only one both sides can agree on.
  ranges[protocol::Capability::Notification] = session::CapabilityRange{1, 1};
  ASSERT_NO_FATAL_FAILURE(connect(ranges));
  // Makes sure the cases really run against version 1; otherwise "false" could have another cause.
  ASSERT_EQ(ours->capabilities().at(protocol::Capability::Notification), 1);
  // The version is looked at before the key, so an empty key gives "false" here and not the "bad
  // notification key" error of the test above. Sending works at this version, with title and body
  // included.
  run_cases({
      {"version 1: false, nothing sent", dismiss("k1"), ack, "false", {}},
      {"version 1: even a bad key is not looked at", dismiss(""), ack, "false", {}},
      {"a notification still goes",
       send(kChat, NotificationPrivacy::title_and_body),
       ack,
       "true",
       {"Notify 0xa8 " + json_of([](Notification& n) { n.app = "Chat"; })}},
  });
}

TEST_F(NotificationSend, ADeviceWithoutTheCapabilityOpensNoStream) {
  auto ranges = session::local_capabilities();
  // Without an entry for it the capability is not agreed on at all, as opposed to agreed at a low
  // version.
  ranges.erase(protocol::Capability::Notification);
  ASSERT_NO_FATAL_FAILURE(connect(ranges));
  // Sending and replying report an error, while a dismissal is again just "false". In all three
  // cases the peer sees nothing.
  run_cases({
      {"send", send(kChat, NotificationPrivacy::title), ack, "error: notification: not supported on this device", {}},
      {"reply", reply("k1", "yes"), ack, "error: notification: not supported on this device", {}},
      {"dismiss", dismiss("k1"), ack, "false", {}},
  });
}

}  // namespace
}  // namespace vhb::feature::test::sending
