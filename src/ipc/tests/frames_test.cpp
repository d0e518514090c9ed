/*
 * Pins down the JSON lines of the protocol in both directions: the exact bytes the writers
 * produce, and which frame type the readers choose for a given line. Reading tries the variant's
 * alternatives in order, so the tests compare the variant index as well as the contents. Writers
 * end a line with a newline, and the readers are given lines without it.
 */
#include "ipc/frames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vhb::ipc {
namespace {

TEST(IpcFrames, WritersKeepTheKeyOrderOfEachFrame) {
  const std::string nonce(64, 'a');
  const std::string proof(64, 'b');
  // Here "v" comes before "nonce", and further down "id" before "err". A default nlohmann::json
  // object sorts its keys and would turn both round, so the writers have to set the order
  // themselves.
  EXPECT_EQ(frame_line(Incoming{HelloFrame{{2, nonce}}}), "{\"hello\":{\"v\":2,\"nonce\":\"" + nonce + "\"}}\n");
  EXPECT_EQ(frame_line(Outgoing{ChallengeFrame{{nonce, proof}}}),
            "{\"challenge\":{\"nonce\":\"" + nonce + "\",\"proof\":\"" + proof + "\"}}\n");
  EXPECT_EQ(frame_line(Outgoing{OkFrame{0, nullptr}}), "{\"id\":0,\"ok\":null}\n");
  EXPECT_EQ(frame_line(Outgoing{ErrFrame{7, "no"}}), "{\"id\":7,\"err\":\"no\"}\n");
  EXPECT_EQ(frame_line(Incoming{ProofFrame{proof}}), "{\"proof\":\"" + proof + "\"}\n");
  EXPECT_EQ(frame_line(Incoming{ReqFrame{3, nlohmann::json::parse(R"({"method":"status"})")}}),
            "{\"id\":3,\"req\":{\"method\":\"status\"}}\n");
  // The pushed text goes in as it stands: parsed and dumped again, "payload" would be sorted
  // before "type".
  EXPECT_EQ(push_frame_line(R"({"type":"node-event","payload":{}})"),
            "{\"push\":{\"type\":\"node-event\",\"payload\":{}}}\n");
}

TEST(IpcFrames, ReadersTakeTheFirstFormThatFits) {
  struct Case {
    std::string line;
    int incoming;  // variant index, -1 for none
  };
  // The indices are 0 auth, 1 hello, 2 proof and 3 request. The version must fit 32 unsigned bits,
  // so 4294967296 (2^32) is refused, while an id may go up to 2^64 - 1. A null "req" counts as
  // present, a missing one does not. In the last case "auth" is no string, so that form is passed
  // over and the proof matches.
  const Case cases[] = {
      {R"({"auth":"x"})", 0},
      {R"({"hello":{"v":2,"nonce":"n"}})", 1},
      {R"({"hello":{"nonce":"n","v":1,"extra":true},"more":1})", 1},
      {R"({"hello":[2,"n"]})", 1},
      {R"({"hello":{"v":2}})", -1},
      {R"({"hello":{"v":-1,"nonce":"n"}})", -1},
      {R"({"hello":{"v":4294967296,"nonce":"n"}})", -1},
      {R"({"proof":"p"})", 2},
      {R"({"id":1,"req":null})", 3},
      {R"({"req":{},"id":18446744073709551615})", 3},
      {R"({"id":-1,"req":{}})", -1},
      {R"({"id":1})", -1},
      {R"([1,2])", -1},
      {R"({"auth":1,"proof":"p"})", 2},
  };
  for (const auto& c : cases) {
    auto read = read_incoming(c.line);
    if (c.incoming < 0) {
      ASSERT_FALSE(read) << c.line;
      EXPECT_EQ(read.error().display(), "data did not match any variant of untagged enum Incoming");
    } else {
      ASSERT_TRUE(read) << c.line << ": " << read.error().display();
      EXPECT_EQ(static_cast<int>(read->index()), c.incoming) << c.line;
    }
  }
  // Text that is not JSON fails as well, but its message is left open here.
  EXPECT_FALSE(read_incoming("{not json"));
  auto hello = read_incoming(R"({"hello":[2,"abc"]})");
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelloFrame>(*hello).hello, (HelloRecord{2, "abc"}));
}

TEST(IpcFrames, OutgoingFramesReadBackAndAChallengeAlsoAsAnArray) {
  for (const Outgoing& frame :
       {Outgoing{OkFrame{5, nlohmann::json::parse(R"({"a":[1,2]})")}}, Outgoing{ErrFrame{0, "e"}},
        Outgoing{PushFrame{nlohmann::json::parse(R"({"type":"t"})")}}, Outgoing{ChallengeFrame{{"n", "p"}}}}) {
    // The newline is taken off again before reading.
    std::string line = frame_line(frame);
    line.pop_back();
    auto read = read_outgoing(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(*read, frame);
  }
  auto array = read_outgoing(R"({"challenge":["n","p"]})");
  ASSERT_TRUE(array);
  EXPECT_EQ(std::get<ChallengeFrame>(*array).challenge, (ChallengeRecord{"n", "p"}));
  // An id alone is neither an answer nor an error: it needs "ok" or "err" beside it.
  auto none = read_outgoing(R"({"id":1})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "data did not match any variant of untagged enum Outgoing");
}

}  // namespace
}  // namespace vhb::ipc
