// A real send of files between two nodes on loopback: the sending and the
// receiving halves of file transfer run against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "log/capture.hpp"
#include "node/node_config.hpp"
#include "node/tests/node_fixture.hpp"
#include "rt/cancellation.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "rt/sleep.hpp"

namespace vhb::node::test {
namespace {

namespace fs = std::filesystem;
using protocol::Capability;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Every regular file and folder under `root`, by relative path: a file as the
// BLAKE3 of its content, a folder as "/".
std::map<std::string, std::string> tree_digest(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel] = "/";
    } else {
      const std::string content = testing::read_file(e.path());
      out[rel] = codec::lower_hex(crypto::blake3_hash(std::string_view(content)));
    }
  }
  return out;
}

bool empty_or_missing(const fs::path& dir) {
  std::error_code ec;
  return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

class SendReceive : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing::block_on_real(
        ioc, b.node->set_grant(a.info.device_id, Capability::FileTransfer, trust::Grant::Allow)));
  }

  struct Outcome {
    std::string reply;
    std::vector<NodeEvent::TransferProgress> progress;  // the sender's
    std::vector<NodeEvent::TransferDone> sent;
    std::vector<NodeEvent::TransferDone> received;
    std::vector<std::string> failures;
  };

  Outcome send(std::vector<fs::path> paths, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    auto a_events = a.node->subscribe();
    auto b_events = b.node->subscribe();
    Outcome out;
    std::vector<transfer::SendItem> items;
    for (const auto& p : paths) items.push_back({p.native(), true});
    auto r = testing::block_on_real(
        ioc, a.node->send_files(b.info.device_id, std::move(items), rt::CancellationToken()), timeout);
    out.reply = r ? "ok" : r.error().display();
    auto collect = [&] {
      for (auto& e : drain(a_events)) {
        if (auto* p = std::get_if<NodeEvent::TransferProgress>(&e.value)) out.progress.push_back(*p);
        if (auto* d = std::get_if<NodeEvent::TransferDone>(&e.value)) out.sent.push_back(*d);
        if (auto* f = std::get_if<NodeEvent::TransferFailed>(&e.value)) out.failures.push_back("a: " + f->error);
      }
      for (auto& e : drain(b_events)) {
        if (auto* d = std::get_if<NodeEvent::TransferDone>(&e.value)) out.received.push_back(*d);
        if (auto* f = std::get_if<NodeEvent::TransferFailed>(&e.value)) out.failures.push_back("b: " + f->error);
      }
    };
    // The receiver reports its end on its own; give it a moment.
    testing::run_until_real(
        ioc,
        [&] {
          collect();
          return !out.received.empty() || out.reply != "ok";
        },
        std::chrono::seconds(10));
    collect();
    return out;
  }

  void expect_progress_in_order(const Outcome& o) {
    ASSERT_FALSE(o.progress.empty());
    for (std::size_t i = 1; i < o.progress.size(); ++i) {
      EXPECT_GE(o.progress[i].bytes_done, o.progress[i - 1].bytes_done) << "report " << i;
      EXPECT_GE(o.progress[i].files_done, o.progress[i - 1].files_done) << "report " << i;
    }
    EXPECT_EQ(o.progress.back().bytes_done, o.progress.back().bytes_total);
  }

  testing::TempDir source;
};

TEST_F(SendReceive, ATreeArrivesByteEqual) {
  const fs::path root = source / "tree";
  fs::create_directories(root / "nested" / "deeper");
  testing::write_file(root / "random.bin", random_bytes(3 * 1024 * 1024 + 12'345, 1));
  std::string text;
  for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
  testing::write_file(root / "text.txt", text);
  for (int i = 0; i < 200; ++i)
    testing::write_file(root / "nested" / ("small-" + std::to_string(i) + ".txt"), "small file " + std::to_string(i));
  testing::write_file(root / "nested" / "deeper" / "empty", "");
  const std::uint64_t expected_files = 203;

  const auto o = send({root});
  EXPECT_EQ(o.reply, "ok");
  EXPECT_TRUE(o.failures.empty()) << o.failures.front();
  ASSERT_EQ(o.sent.size(), 1U);
  ASSERT_EQ(o.received.size(), 1U);
  EXPECT_EQ(o.sent[0].report.files, expected_files);
  EXPECT_EQ(o.received[0].report.files, expected_files);
  EXPECT_EQ(o.sent[0].report.transfer_id, o.received[0].report.transfer_id);
  EXPECT_EQ(o.sent[0].report.bytes, o.received[0].report.bytes);
  EXPECT_EQ(o.received[0].report.resumed_bytes, 0U);
  EXPECT_EQ(o.received[0].report.saved_paths.size(), expected_files);
  expect_progress_in_order(o);

  const fs::path download = b.node->config.download_dir;
  EXPECT_EQ(tree_digest(download / "tree"), tree_digest(root));
  EXPECT_TRUE(empty_or_missing(partial_transfers_dir(b.node->config)));
}

// Enough chunked data for the receiver to offer extra lanes; the sender adds
// one only while its reading keeps ahead of the lanes.
TEST_F(SendReceive, ALargeFileArrivesWithExtraLanesOffered) {
  const fs::path root = source / "bulk";
  fs::create_directories(root);
  testing::write_file(root / "large.bin", random_bytes(40 * 1024 * 1024 + 7, 2));
  testing::write_file(root / "beside.txt", "a small file beside it");

  const auto o = send({root});
  EXPECT_EQ(o.reply, "ok");
  EXPECT_TRUE(o.failures.empty()) << o.failures.front();
  ASSERT_EQ(o.received.size(), 1U);
  EXPECT_EQ(o.received[0].report.files, 2U);
  expect_progress_in_order(o);
  // Each of the sender's reports names a file of the send: the large one
  // while its chunks go (the small one waits in a batch until the end).
  std::set<std::string> named;
  for (const auto& p : o.progress) {
    EXPECT_TRUE(p.current_file == "bulk/large.bin" || p.current_file == "bulk/beside.txt") << p.current_file;
    named.insert(p.current_file);
    if (p.bytes_done < p.bytes_total / 2) {
      EXPECT_EQ(p.current_file, "bulk/large.bin");
    }
  }
  EXPECT_TRUE(named.contains("bulk/large.bin"));
  EXPECT_EQ(tree_digest(b.node->config.download_dir / "bulk"), tree_digest(root));
  EXPECT_TRUE(empty_or_missing(partial_transfers_dir(b.node->config)));
}

// A chosen path that is not there, or that lies under a file, fails the
// first attempt with the path in the text: no resumed attempt could read it.
TEST_F(SendReceive, APathThatCannotBeReadEndsTheSendAtOnceAndIsNamed) {
  testing::write_file(source / "kept.txt", "a file that is there");
  const struct {
    std::vector<fs::path> paths;
    fs::path named;
    std::errc error;
  } cases[] = {
      {{source / "absent.txt"}, source / "absent.txt", std::errc::no_such_file_or_directory},
      {{source / "kept.txt", source / "gone"}, source / "gone", std::errc::no_such_file_or_directory},
      {{source / "kept.txt" / "inside"}, source / "kept.txt" / "inside", std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named.string());
    log::CaptureSink log;
    const std::string text = "io: " + c.named.string() + ": " + std::make_error_code(c.error).message();
    const auto o = send(c.paths);
    EXPECT_EQ(o.reply, "transfer: " + text);
    EXPECT_EQ(o.failures, std::vector<std::string>{"a: " + text});
    EXPECT_EQ(log.count("vhb_node", "transfer interrupted; will resume"), 0U);
    EXPECT_TRUE(empty_or_missing(b.node->config.download_dir));
  }
}

// Bytes under `dir`, in every file at any depth.
std::uint64_t bytes_under(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto n = it->file_size(size_ec);
      if (!size_ec) total += n;
    }
  }
  return total;
}

// The receiver drops the connection once its journal folder holds `bytes`:
// the send comes back and the receiver keeps what it already holds.
rt::Task<void> drop_after(std::shared_ptr<Node> receiver, identity::DeviceId sender, std::uint64_t bytes,
                          bool* dropped) {
  const fs::path journals = partial_transfers_dir(receiver->config);
  while (bytes_under(journals) < bytes) {
    auto waiting = rt::sleep_for(std::chrono::milliseconds(1));
    (void)co_await std::move(waiting);
  }
  auto closing = receiver->connections->disconnect(sender);
  co_await std::move(closing);
  *dropped = true;
}

TEST_F(SendReceive, ASendResumesAfterTheReceiverDropsTheConnection) {
  const fs::path root = source / "resumed";
  fs::create_directories(root);
  testing::write_file(root / "large.bin", random_bytes(48 * 1024 * 1024, 3));
  bool dropped = false;
  auto watcher = rt::spawn(ioc.get_executor(), drop_after(b.node, a.info.device_id, 8 * 1024 * 1024, &dropped));

  const auto o = send({root});
  watcher.abort();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(o.reply, "ok");
  ASSERT_EQ(o.sent.size(), 1U);
  EXPECT_EQ(tree_digest(b.node->config.download_dir / "resumed"), tree_digest(root));
  EXPECT_TRUE(empty_or_missing(partial_transfers_dir(b.node->config)));
  // The data held at the drop came through the journal, not again.
  EXPECT_GT(o.sent[0].report.resumed_bytes, 0U);
  ASSERT_EQ(o.received.size(), 1U);
  EXPECT_EQ(o.received[0].report.resumed_bytes, o.sent[0].report.resumed_bytes);
  // The first attempt's end on the receiving side, and nothing else.
  ASSERT_EQ(o.failures.size(), 1U);
  EXPECT_EQ(o.failures[0].rfind("b: ", 0), 0U) << o.failures[0];
}

}  // namespace
}  // namespace vhb::node::test
