// Another process holding the trust store's lock stalls nothing but the
// change that needs the lock: while a command-line tool (here flock(1)) holds
// "trusted-devices.json.lock" for 2 s, a transfer over a live session goes
// on reporting its progress and ends, and a grant change asked meanwhile
// completes once the lock is free. Real time over TCP on loopback; what is
// checked is what happened while the other process held the lock.
#include <gtest/gtest.h>

#include <random>

#include "node/tests/node_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;

class TrustLockHeld : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing::block_on_real(
        ioc, b.node->set_grant(a.info.device_id, Capability::FileTransfer, trust::Grant::Allow)));
    // The session first: a dial's handshake re-reads the store, and so waits for the lock too.
    auto connected =
        testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::FileTransfer));
    ASSERT_TRUE(connected) << connected.error().display();
    std::mt19937_64 gen(7);
    std::string bytes(kFileBytes, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    testing::write_file(file, bytes);
  }

  static constexpr std::size_t kFileBytes = 24 * 1024 * 1024;
  testing::TempDir source;
  std::filesystem::path file = source.path() / "big.bin";
};

TEST_F(TrustLockHeld, ATransferGoesOnAndTheGrantChangeWaitsForTheLock) {
  const auto lock = trust::trust_lock_path(a.node->trust.path());
  testing::ChildProcess holder({"flock", "--exclusive", lock.string(), "sh", "-c", "echo locked; exec sleep 2"});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  ASSERT_EQ(holder.read_line(std::chrono::seconds(10)), "locked");

  auto events = a.node->subscribe();
  auto granting =
      rt::spawn(ioc.get_executor(), a.node->set_grant(b.info.device_id, Capability::Clipboard, trust::Grant::Deny));
  auto sending = rt::spawn(ioc.get_executor(),
                           a.node->send_files(b.info.device_id, {{file.native(), true}}, rt::CancellationToken()));

  std::size_t progress_while_held = 0;
  bool granted_while_held = false;
  bool held = true;
  const bool ended = testing::run_until_real(
      ioc,
      [&] {
        // Looked at first: whatever is seen below happened while it held the lock.
        held = held && holder.running();
        for (auto& e : drain(events)) {
          if (std::holds_alternative<NodeEvent::TransferProgress>(e.value) && held) ++progress_while_held;
        }
        if (held && granting.is_finished()) granted_while_held = true;
        return !held && sending.is_finished() && granting.is_finished();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "held " << held << ", sent " << sending.is_finished() << ", granted " << granting.is_finished();

  EXPECT_GE(progress_while_held, 2u) << "the network thread waited for the other process's lock";
  EXPECT_FALSE(granted_while_held) << "the grant change did not wait for the lock";
  auto sent = testing::block_on_real(ioc, sending.join());
  ASSERT_TRUE(sent && *sent) << (sent ? sent->error().display() : "aborted");
  EXPECT_EQ((*sent)->bytes, kFileBytes);
  auto granted = testing::block_on_real(ioc, granting.join());
  ASSERT_TRUE(granted && *granted) << (granted ? granted->error().display() : "aborted");
  EXPECT_EQ(a.node->trust.get(b.info.device_id)->grants.at(Capability::Clipboard), trust::Grant::Deny);
  EXPECT_EQ(holder.wait().exit_code, 0);
}

}  // namespace
}  // namespace vhb::node::test
