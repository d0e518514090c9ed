/*
 * Exercises the registry of running transfers and the two path checks made on a list of items to
 * send. The registry tests call the functions directly on a plain Agent and read its transfers
 * map, so no job runs in them. One test does run a job, with an empty list, and checks that
 * neither the map nor the history gains anything. The path checks work on real files and links in
 * a temporary folder.
 */
#include "agent/send_files_job.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "rt/worker_pool.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent {
namespace {

namespace fs = std::filesystem;

TEST(SendFilesJob, OneIdTwiceKeepsTheLaterJobCancellable) {
  Agent agent;
  const auto first = register_transfer(agent, "t");
  const auto second = register_transfer(agent, "t");  // replaces, does not cancel
  EXPECT_FALSE(first.is_cancelled());
  // The token tells the two jobs apart: the entry under "t" now belongs to the second one, so this
  // call must leave it. Erasing by id alone would make the running second job impossible to
  // cancel.
  unregister_transfer(agent, "t", first);  // the first job ends
  ASSERT_EQ(agent.transfers.count("t"), 1U);
  EXPECT_TRUE(cancel_transfer(agent, "t"));
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_FALSE(cancel_transfer(agent, "t"));  // removed by the cancel
  unregister_transfer(agent, "t", second);    // the second job ends: nothing left to remove
  EXPECT_TRUE(agent.transfers.empty());
}

TEST(SendFilesJob, AJobTokenFollowsTheAgentsStop) {
  Agent agent;
  const auto token = register_transfer(agent, "t");
  // Cancelling the agent's stop reaches a token handed out earlier, without any call that names
  // its id.
  agent.stop.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(cancel_transfer(agent, "unknown"));
}

TEST(SendFilesJob, NothingToSendRegistersAndRecordsNothing) {
  boost::asio::io_context ioc;
  rt::WorkerPool pool(1);
  testing::TempDir dir;
  auto agent = std::make_shared<Agent>();
  agent->history = std::make_shared<TransferHistory>(dir / "transfer-history.json", true,
                                                     std::vector<transfer::TransferRecord>{}, pool);
  auto result = testing::block_on_real(ioc, send_files_job(agent, {}, {}, std::string("t")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "nothing to send");
  EXPECT_TRUE(agent->transfers.empty());
  EXPECT_EQ(agent->history->len(), 0U);
  pool.join();
}

TEST(ResendChecks, UnreadableAndOutsidePaths) {
  testing::TempDir dir;
  fs::create_directories(dir / "downloads" / "sub");
  // As text, "downloads2" begins with the root "downloads", so a check by string prefix would
  // wrongly count its file as inside.
  fs::create_directories(dir / "downloads2");
  fs::create_directories(dir / "backup");
  fs::create_directories(dir / "elsewhere");
  for (const auto* f :
       {"downloads/a.txt", "downloads/sub/b.txt", "downloads2/c.txt", "backup/d.jpg", "elsewhere/e.txt"})
    testing::write_file(dir / f, "x");
  fs::create_symlink(dir / "elsewhere" / "e.txt", dir / "downloads" / "link-out");
  // The last root does not exist: it must neither match anything nor spoil the check against the
  // other two.
  const std::vector<fs::path> roots = {dir / "downloads", dir / "backup", dir / "no-such-root"};
  auto item = [&](const std::string& rel) { return SendItem{(dir / rel).string(), false}; };

  struct Case {
    std::string name;
    std::vector<SendItem> items;
    // The two expected paths are relative to dir; an empty one means the check returns a null
    // pointer.
    std::optional<std::string> unreadable;
    std::optional<std::string> outside;
  };
  const std::vector<Case> cases = {
      {"inside both roots", {item("downloads/a.txt"), item("downloads/sub/b.txt"), item("backup/d.jpg")}, {}, {}},
      {"a sibling named like a root", {item("downloads/a.txt"), item("downloads2/c.txt")}, {}, "downloads2/c.txt"},
      {"a link leading out", {item("downloads/link-out")}, {}, "downloads/link-out"},
      {"dot-dot out of a root", {item("downloads/../elsewhere/e.txt")}, {}, "downloads/../elsewhere/e.txt"},
      {"a file gone",
       {item("downloads/a.txt"), item("downloads/gone.txt")},
       "downloads/gone.txt",
       "downloads/gone.txt"},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const SendItem* unreadable = find_unreadable_path(c.items);
    EXPECT_EQ(unreadable ? std::optional(unreadable->path) : std::nullopt,
              c.unreadable ? std::optional((dir / *c.unreadable).string()) : std::nullopt)
        << c.name;
    // The item comes back with its path as given, not resolved: the dot-dot case expects
    // "downloads/../elsewhere/e.txt" unchanged.
    const SendItem* outside = find_path_outside_roots(c.items, roots);
    EXPECT_EQ(outside ? std::optional(outside->path) : std::nullopt,
              c.outside ? std::optional((dir / *c.outside).string()) : std::nullopt)
        << c.name;
  }
  // No usable root: the first item counts as outside.
  const std::vector<fs::path> none = {dir / "missing"};
  const std::vector<SendItem> one = {item("downloads/a.txt")};
  // Compares addresses: the result points into the caller's vector, which therefore has to outlive
  // it.
  EXPECT_EQ(find_path_outside_roots(one, none), &one[0]);
}

}  // namespace
}  // namespace vhb::agent
