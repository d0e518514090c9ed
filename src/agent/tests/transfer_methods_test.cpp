// send_files, cancel_transfer and resend_transfer through the local API of
// two agents over TCP on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/dispatch.hpp"
#include "agent/send_files_job.hpp"
#include "rt/spawn.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both agents run on the one ioc, so neither makes progress unless a test drives it, through call
// or one of the testing helpers. By convention a sends and b receives.
class TransferMethods : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so stop is called on both
  // agents either way.
  void SetUp() override {
    ASSERT_EQ(start_paired_agents(ioc, a, b, protocol::Capability::FileTransfer), std::nullopt);
    // The temporary stream closes at the end of the statement, so the five bytes of "hello" are on
    // disk before a send reads them. The byte counts checked below depend on this text.
    std::ofstream(files / "note.txt") << "hello";
  }
  void TearDown() override {
    a.stop(ioc);
    b.stop(ioc);
  }
  DispatchResult call(TestAgent& side, const json& request) { return call_method(ioc, side, request); }
  std::string device_b() const { return identity::encode_device_id(b.node.info.device_id); }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
  testing::TempDir files;
};

TEST_F(TransferMethods, AFailedSendIsRecordedAndCanBeResentWhileItsFilesExist) {
  // The peer refuses the stream, which ends the send after one attempt.
  ASSERT_TRUE(testing::block_on_real(
      ioc, b.agent->node->set_grant(a.node.info.device_id, protocol::Capability::FileTransfer, trust::Grant::Deny)));
  const std::string note = (files / "note.txt").string();
  // An empty path list is refused before a record is made. The history must still be empty here,
  // or the count of one further down would not belong to the second call.
  auto empty = call(a, {{"method", "send_files"}, {"params", {{"device", device_b()}, {"paths", json::array()}}}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "nothing to send");
  EXPECT_EQ(a.agent->history->len(), 0U);

  auto sent = call(
      a, {{"method", "send_files"}, {"params", {{"device", device_b()}, {"paths", {note}}, {"transfer_id", "t1"}}}});
  ASSERT_FALSE(sent);
  // rfind with position 0 can only match at the start, so 0 means the text begins with the prefix
  // and npos means it does not.
  EXPECT_EQ(sent.error().rfind("transfer: ", 0), 0U) << sent.error();
  // A failed send must take its cancel token out of the map too, or its id would still look like a
  // running transfer.
  EXPECT_TRUE(a.agent->transfers.empty());
  auto records = a.agent->history->query({});
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].transfer_id, "t1");
  EXPECT_EQ(records[0].status, transfer::TransferStatus::failed);
  // The history keeps the same text the caller was given, prefix included.
  EXPECT_EQ(records[0].error, sent.error());
  EXPECT_EQ(records[0].file_count, 1U);
  EXPECT_EQ(records[0].bytes, 5U);
  EXPECT_EQ(records[0].peer, b.node.info.device_id);
  EXPECT_EQ(records[0].direction, transfer::TransferDirection::send);

  // Cancelling an id that is not running is a successful call that answers false, not an error.
  auto cancelled = call(a, {{"method", "cancel_transfer"}, {"params", {{"transfer_id", "t1"}}}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json(false));  // it has ended

  struct Case {
    std::string name;
    json params;
    std::string refusal;
  };
  // A resend is asked for by the record's own id, not by its transfer_id. The grant is still Deny,
  // so the new attempt fails with the same text.
  auto again = call(a, {{"method", "resend_transfer"}, {"params", {{"id", records[0].id}}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), sent.error());  // the same send, made again
  // The file goes only after the first resend, which had to get as far as the peer's refusal.
  fs::remove(note);
  // The second case reuses the id that reached the peer a moment ago, so the missing file alone
  // explains the new answer.
  const std::vector<Case> cases = {
      {"unknown record", {{"id", "h-0000000000000000"}}, "this transfer is no longer in the history"},
      {"its file gone", {{"id", records[0].id}}, note + " no longer exists"},
  };
  for (const auto& c : cases) {
    auto r = call(a, {{"method", "resend_transfer"}, {"params", c.params}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
  }
}

// The call returns when the sender is done. The receiver's history may lag behind that, so it is
// polled separately below.
TEST_F(TransferMethods, ASendArrivesAndIsRecordedOnBothSides) {
  const std::string note = (files / "note.txt").string();
  auto sent = call(
      a, {{"method", "send_files"}, {"params", {{"device", device_b()}, {"paths", {note}}, {"transfer_id", "t2"}}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["files"], 1);
  EXPECT_EQ((*sent)["bytes"], 5);
  const fs::path saved = b.node.config.download_dir / "note.txt";
  EXPECT_EQ(testing::read_file(saved), "hello");
  auto records = a.agent->history->query({});
  ASSERT_EQ(records.size(), 1U);
  // The record is compared with the id in the reply, which is the one a caller would use to look
  // it up.
  EXPECT_EQ(records[0].transfer_id, (*sent)["transfer_id"].get<std::string>());
  EXPECT_EQ(records[0].status, transfer::TransferStatus::done);
  EXPECT_EQ(records[0].file_count, 1U);
  EXPECT_EQ(records[0].bytes, 5U);
  EXPECT_EQ(records[0].direction, transfer::TransferDirection::send);
  // The receiver records its side once its node reports the end.
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return b.agent->history->len() == 1; }, std::chrono::seconds(10)));
  auto incoming = b.agent->history->query({});
  EXPECT_EQ(incoming[0].status, transfer::TransferStatus::done);
  EXPECT_EQ(incoming[0].direction, transfer::TransferDirection::receive);
  EXPECT_EQ(incoming[0].peer, a.node.info.device_id);
  // Both sides file the transfer under one id, so the two records can be matched although each
  // names the other device as its peer.
  EXPECT_EQ(incoming[0].transfer_id, records[0].transfer_id);
  EXPECT_TRUE(a.agent->transfers.empty());
}

TEST_F(TransferMethods, ARunningSendStopsByTheIdItsEventsCarry) {
  // The window's dock knows a send only from its progress events, which
  // carry the transfer's own id, not the caller's.
  const fs::path big = files / "big.bin";
  // 4 << 20 is 4194304 bytes. The size keeps the send running long enough for the poll below to
  // find it in the map.
  std::ofstream(big, std::ios::binary) << std::string(4 << 20, 'x');
  // The send is spawned because call would block until it ended and leave no moment to cancel it.
  auto sending = rt::spawn(
      ioc.get_executor(),
      dispatch_agent_request(
          a.agent,
          *read_request({{"method", "send_files"},
                         {"params", {{"device", device_b()}, {"paths", {big.string()}}, {"transfer_id", "t3"}}}},
                        Entry::ipc)));
  std::string own;
  ASSERT_TRUE(testing::run_until_real(ioc, [&] {
    // While it runs, the send is listed under both the caller's "t3" and its own id. The loop
    // picks the one that is not "t3" and keeps polling until it appears.
    for (const auto& [id, token] : a.agent->transfers)
      if (id != "t3") own = id;
    return !own.empty();
  }));
  EXPECT_EQ(own.size(), 32U) << own;
  // True means a running transfer was found under this id, in contrast to the false for an ended
  // one.
  EXPECT_TRUE(cancel_transfer(*a.agent, own));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return sending.is_finished(); }));
  EXPECT_TRUE(a.agent->transfers.empty());  // neither id is left behind
  auto records = a.agent->history->query({});
  ASSERT_EQ(records.size(), 1U);
  // The history keeps the caller's id even though the cancel came by the other one.
  EXPECT_EQ(records[0].transfer_id, "t3");
  EXPECT_EQ(records[0].status, transfer::TransferStatus::cancelled);
  EXPECT_EQ(records[0].error, "transfer: cancelled");
}

}  // namespace
}  // namespace vhb::agent::test
