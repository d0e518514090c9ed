// find_device and lock_device: between two agents over TCP on loopback, and
// against a scripted peer that answers with payloads another implementation
// wrote (python3-cbor2).
#include <gtest/gtest.h>

#include <sstream>

#include "agent/dispatch.hpp"
#include "agent/find_lock_requests.hpp"
#include "agent/replies.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "platform/recording_screen_lock.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "testing/hex.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"

namespace vhb::agent::test {
namespace {

using protocol::Capability;
using protocol::MessageType;

// Two paired agents share one io_context, so both ends of a request make progress inside a single
// block_on_real call. Requests enter through a's handler, and b is the device that rings, locates
// or locks. Services replaced on b's node therefore change what the caller at a gets back.
class FindLockMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(start_paired_agents(ioc, a, b, Capability::FindDevice), std::nullopt);
    // The pairing call is given only FindDevice, so the lock grant is added separately. It is made
    // on b and names a, because the device that would be locked is the one that must allow it.
    ASSERT_TRUE(testing::block_on_real(
        ioc, b.agent->node->set_grant(a.node.info.device_id, Capability::LockScreen, trust::Grant::Allow)));
  }
  void TearDown() override {
    // Both stops need a running ioc, so they happen here and not in the destructors.
    a.stop(ioc);
    b.stop(ioc);
  }
  // Fills in b's id, so the tests pass only the parameters that matter to them. The reply is
  // compared as dumped text: nlohmann's default object sorts its keys, so expected strings list
  // them alphabetically. A failure comes back with an "error: " prefix, which keeps it apart from
  // a reply that carries a note.
  std::string call(const std::string& method, nlohmann::json params) {
    params["device"] = identity::encode_device_id(b.node.info.device_id);
    auto r = testing::block_on_real(ioc, handle_agent_request(a.agent, {{"method", method}, {"params", params}}));
    return r ? r->dump() : "error: " + r.error();
  }

  // Declared before the agents, so it is destroyed after them.
  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
};

TEST_F(FindLockMethods, TheOtherDevicesFinderAndLockerAnswer) {
  auto finder = std::make_shared<feature::RecordingDeviceFinder>();
  auto locker = std::make_shared<platform::RecordingScreenLocker>();
  // The test keeps its own shared pointers, so it can read what was recorded after b has used the
  // services.
  b.agent->node->features.services.find_device = finder;
  b.agent->node->features.services.screen_locker = locker;
  EXPECT_EQ(call("find_device", {{"ring", true}, {"locate", true}, {"message", "call me"}}),
            R"({"location":{"accuracy_m":8.0,"at":1700,"lat":48.5,"lon":2.25},"note":null,"rang":true})");
  // The request gave no duration, yet 30 reaches the finder, so a default is filled in on the way.
  EXPECT_EQ(finder->rings_asked(), (std::vector<feature::RecordingDeviceFinder::Ring>{{30, "call me"}}));
  EXPECT_EQ(finder->locates_asked(), 1U);
  // Nothing asked: the request still goes, with both false.
  EXPECT_EQ(call("find_device", nlohmann::json::object()), R"({"location":null,"note":null,"rang":false})");
  // Still one ring, from the first call: a request with ring false must not reach the finder's
  // ring.
  EXPECT_EQ(finder->rings_asked().size(), 1U);
  EXPECT_EQ(call("lock_device", nlohmann::json::object()), R"({"locked":true,"note":null})");
  EXPECT_EQ(locker->lock_calls(), 1U);
  // A locker that is present but fails gives an ordinary reply with locked false and its text as
  // the note. A device with no way to lock gives an error instead, as the next test shows.
  locker->fail_with("the locker said no");
  EXPECT_EQ(call("lock_device", nlohmann::json::object()), R"({"locked":false,"note":"the locker said no"})");
}

TEST_F(FindLockMethods, TheDefaultsSayWhatTheDeviceCannotDo) {
  // No service is replaced here, so b answers with its defaults. A find still succeeds: each thing
  // b cannot do becomes a part of the note, joined by "; ", while rang stays false and location
  // null.
  EXPECT_EQ(
      call("find_device", {{"ring", true}, {"locate", true}}),
      R"({"location":null,"note":"this device cannot ring; location is not available on this device","rang":false})");
  EXPECT_EQ(call("lock_device", nlohmann::json::object()),
            "error: not available on that device: this device cannot be locked remotely");
}

TEST_F(FindLockMethods, ThePresenceLockIsSetReadAndCleared) {
  const auto beta = identity::encode_device_id(b.node.info.device_id);
  // Unlike call(), this adds no device, because leaving the device out is a case of its own below.
  // A null params argument leaves the "params" key out of the request altogether.
  const auto presence = [&](const std::string& method, nlohmann::json params) {
    nlohmann::json request{{"method", method}};
    if (!params.is_null()) request["params"] = params;
    auto r = testing::block_on_real(ioc, handle_agent_request(a.agent, request));
    return r ? r->dump() : "error: " + r.error();
  };
  EXPECT_EQ(presence("set_presence_lock", {{"device", beta}}), "error: this device cannot lock its screen");
  // The locker goes on a, not b: a presence lock locks the asking device's own screen when it is
  // set for another device, so the refusal above came from a itself.
  a.agent->node->features.services.screen_locker = std::make_shared<platform::RecordingScreenLocker>();
  // The grace of 60 is the default; the request that stores it names only the device.
  const std::string stored = R"({"device":")" + beta + R"(","grace_secs":60})";
  EXPECT_EQ(presence("set_presence_lock", {{"device", beta}}), stored);
  EXPECT_EQ(presence("presence_lock", nullptr), stored);
  // One past the upper bound of 3600. The read that follows shows that a refused change leaves the
  // stored setting as it was.
  EXPECT_EQ(presence("set_presence_lock", {{"device", beta}, {"grace_secs", 3601}}),
            "error: grace must be 10\u2013"
            "3600 seconds");
  EXPECT_EQ(presence("presence_lock", nullptr), stored);
  // Params without a device clear the setting, and the reply is null.
  EXPECT_EQ(presence("set_presence_lock", nlohmann::json::object()), "null");
  EXPECT_EQ(presence("presence_lock", nullptr), "null");
  // The text stops before its closing brace, so it does not parse. Reading the setting must still
  // answer null and not an error.
  testing::write_file(a.node.data_dir() / "presence.json", "{\"device\": 3");
  EXPECT_EQ(presence("presence_lock", nullptr), "null");
}

// The scripted peer: the other end of a stream pair, answering the first
// request with `answer` (none: it ends the stream at once), then ending its
// side, or dropping it without its end when told to.
struct Script {
  std::optional<std::vector<std::uint8_t>> answer;
  // Has to match the request being answered: the default fits a find, and lock cases pass
  // LockDone.
  MessageType type = MessageType::FindResult;
  bool drop_without_end = false;
};

// Stream and script are taken by value, so the coroutine owns them after the spawning expression
// has ended. The request is only waited for; its content is not checked, and if none arrives the
// peer leaves without answering.
rt::Task<void> scripted_peer(session::SessionStream peer, Script script) {
  auto request = co_await peer.recv_envelope();
  if (!request || !*request) co_return;
  if (script.answer) (void)co_await peer.writer().send_payload(script.type, *script.answer);
  // Leaving here skips write_end, so the asking side has its answer but never sees an orderly end.
  if (script.drop_without_end) co_return;
  (void)co_await peer.writer().write_end();
  // Held until the asking side has ended its own.
  for (int i = 0; i < 4; ++i) {
    // A failed read or an empty envelope ends the wait. At most four envelopes are read, so a side
    // that keeps sending cannot hold the peer forever.
    auto next = co_await peer.recv_envelope();
    if (!next || !*next) co_return;
  }
}

class ScriptedFindLock : public session::test::SessionFixture {
 protected:
  // Runs one request over a fresh stream pair and returns the outcome as text in the form the
  // agent's replies have. The peer is spawned first and makes progress while run() drives the
  // asking side on the same executor.
  template <class Reply>
  std::string ask(Script script, bool find) {
    auto pair = session::test::stream_pair();
    auto peer = rt::spawn(ex(), scripted_peer(std::move(pair.b), std::move(script)));
    std::string out;
    if (find) {
      auto found = run(request_find(pair.a, feature::FindRequest{true, 30, true, std::nullopt}));
      out = found ? device_location_to_value(*found)->dump() : "error: " + feature_service_text(found.error());
    } else {
      auto done = run(request_screen_lock(pair.a));
      out = done ? lock_result_to_value(LockResult{done->locked, done->note})->dump()
                 : "error: " + feature_service_text(done.error());
    }
    // The peer may still be waiting for the asker's end when the answer is in hand. Running it to
    // its finish keeps its coroutine from reaching into the next case, as one fixture serves the
    // whole table.
    run_until([&] { return peer.is_finished(); });
    return out;
  }
};

// Runs the Python script and reads one payload per output line, written in hex. The tests pick
// payloads by position, so the script's order and the indexes used below must change together.
std::vector<std::vector<std::uint8_t>> peer_payloads() {
  const auto ran = testing::run_process(
      {testing::kSystemPython, testing::source_file("src/agent/tests/find_lock_payloads.py").string()});
  // Fatal assertions cannot be used in a function that returns a value, so a failed run only
  // records the error here. The callers' check for 14 payloads then stops them before they index
  // the vector.
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  std::vector<std::vector<std::uint8_t>> out;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) out.push_back(testing::from_hex(line));
  return out;
}

TEST_F(ScriptedFindLock, AnswersAreReadByTheirRules) {
  const auto payloads = peer_payloads();
  ASSERT_EQ(payloads.size(), 14U);
  // Payloads 0 to 10 answer a find, 11 to 13 a lock. Absent fields and nulls read alike and
  // unknown keys are skipped, but a location without accuracy_m, a field given twice or an integer
  // in place of a bool fails the decode. Half, single and double floats give the same values.
  // Numbers that are not finite are accepted and show as null, since JSON cannot write them.
  const struct {
    const char* name;
    std::size_t payload;
    bool find;
    std::string answer;
  } cases[] = {
      {"full", 0, true, R"({"location":{"accuracy_m":3.5,"at":9,"lat":1.5,"lon":-2.25},"note":"hi","rang":true})"},
      {"only rang", 1, true, R"({"location":null,"note":null,"rang":false})"},
      {"nulls", 2, true, R"({"location":null,"note":null,"rang":false})"},
      {"missing accuracy_m", 3, true, "error: protocol: decode: missing field `accuracy_m`"},
      {"rang as 1", 4, true, "error: protocol: decode: invalid type: integer `1`, expected bool"},
      {"unknown keys", 5, true,
       R"({"location":{"accuracy_m":1.0,"at":1,"lat":0.5,"lon":0.5},"note":null,"rang":true})"},
      {"half floats", 6, true,
       R"({"location":{"accuracy_m":4.0,"at":7,"lat":1.5,"lon":-2.0},"note":null,"rang":true})"},
      {"single floats", 7, true,
       R"({"location":{"accuracy_m":4.0,"at":7,"lat":1.5,"lon":-2.0},"note":null,"rang":true})"},
      {"double floats", 8, true,
       R"({"location":{"accuracy_m":4.0,"at":7,"lat":1.5,"lon":-2.0},"note":null,"rang":true})"},
      {"not finite", 9, true,
       R"({"location":{"accuracy_m":null,"at":7,"lat":null,"lon":null},"note":null,"rang":true})"},
      {"rang twice", 10, true, "error: protocol: decode: duplicate field `rang`"},
      {"not locked", 11, false, R"({"locked":false,"note":"busy"})"},
      {"locked, unknown key", 12, false, R"({"locked":true,"note":null})"},
      {"locked as 1", 13, false, "error: protocol: decode: invalid type: integer `1`, expected bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{payloads[c.payload], c.find ? MessageType::FindResult : MessageType::LockDone};
    EXPECT_EQ(ask<void>(script, c.find), c.answer);
  }
}

TEST_F(ScriptedFindLock, NoAnswerIsAClosedStream) {
  // A default Script has no answer: the peer reads the request and ends its side, and both kinds
  // of request report that in the same words.
  EXPECT_EQ(ask<void>(Script{}, true), "error: session closed: stream ended");
  EXPECT_EQ(ask<void>(Script{}, false), "error: session closed: stream ended");
}

// The peer answers and drops its side without ending it: the close fails.
// A find keeps its answer; a lock, whose close is part of the road, fails.
TEST_F(ScriptedFindLock, AFailedCloseAfterAGoodAnswerFailsOnlyALock) {
  const auto payloads = peer_payloads();
  ASSERT_EQ(payloads.size(), 14U);
  EXPECT_EQ(ask<void>(Script{payloads[1], MessageType::FindResult, true}, true),
            R"({"location":null,"note":null,"rang":false})");
  // Payload 11 read normally gives locked false with the note "busy". Here the failed close
  // replaces that answer with the transport error.
  EXPECT_EQ(ask<void>(Script{payloads[11], MessageType::LockDone, true}, false), "error: transport: io: Broken pipe");
}

}  // namespace
}  // namespace vhb::agent::test
