// The store's file work off the calling thread, and two stores (in one
// process or in two) on one file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/atomic_write.hpp"
#include "platform/file_sync.hpp"
#include "rt/network_thread.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "trust/tests/trust_fixtures.hpp"
#include "trust/trust_store.hpp"

namespace vhb::trust {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Holds every save of one file on its writing thread until released.
class SlowDisk {
 public:
  explicit SlowDisk(fs::path file) : file_(std::move(file)) {
    platform::set_file_sync_hook([this](const fs::path& target) {
      if (target != file_) return;
      writer_ = std::this_thread::get_id();
      entered_.set_value();
      release_.wait();
    });
  }
  ~SlowDisk() {
    release();
    platform::set_file_sync_hook(nullptr);
  }
  // Whether a save has reached the disk and waits there.
  bool writing() const { return entered_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  void release() {
    if (!released_) let_go_.set_value();
    released_ = true;
  }
  // The thread that saves; read once writing() holds.
  std::thread::id writer() const { return writer_; }

 private:
  fs::path file_;
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> let_go_;
  std::shared_future<void> release_ = let_go_.get_future().share();
  bool released_ = false;
  std::thread::id writer_;
};

class TrustStoreLanes : public ::testing::Test {
 protected:
  TrustStore open_on_lane() {
    auto s = TrustStore::open(path_, pool_.lane());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  }
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on_real(ioc_, std::move(task));
  }

  // The pool is joined before the context goes: a call may end on a pool
  // thread after its caller has finished (it still posts the wake-up), and
  // the last handle to the pool may then be that call's own.
  ~TrustStoreLanes() override { pool_.join(); }

  testing::TempDir dir_;
  fs::path path_ = dir_ / "trusted-devices.json";
  boost::asio::io_context ioc_;
  rt::WorkerPool pool_{2};
};

// While a save waits for a slow disk, the store answers from memory at once:
// the state before the change, then the saved one.
TEST_F(TrustStoreLanes, ASlowSaveRunsOnTheLaneAndQueriesDoNotWaitForIt) {
  auto store = open_on_lane();
  const auto info = device_info(1, "first");
  ASSERT_TRUE(run(store.async_insert(info, {})));
  auto changes = store.subscribe();

  std::optional<SlowDisk> disk(path_);
  auto renaming = rt::spawn(ioc_.get_executor(), store.async_rename(info.device_id, "second"));
  ASSERT_TRUE(testing::run_until_real(ioc_, [&] { return disk->writing(); }));
  EXPECT_NE(disk->writer(), std::this_thread::get_id());
  EXPECT_EQ(store.get(info.device_id)->display_name, "first");
  EXPECT_EQ(store.resolve("first")->info.device_id, info.device_id);
  EXPECT_FALSE(changes.try_recv()) << "nothing is announced before it is saved";
  EXPECT_FALSE(renaming.is_finished());

  disk->release();
  auto renamed = run(renaming.join());
  ASSERT_TRUE(renamed && *renamed);
  EXPECT_EQ(store.get(info.device_id)->display_name, "second");
  auto change = changes.try_recv();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->kind, TrustChangeKind::Changed);
  disk.reset();
}

TEST_F(TrustStoreLanes, ChangesOnTheLaneKeepTheOrderTheyWereMadeIn) {
  auto store = open_on_lane();
  const auto info = device_info(1);
  ASSERT_TRUE(run(store.async_insert(info, {})));
  std::vector<rt::TaskHandle<TrustStore::Result<void>>> renames;
  for (int i = 0; i < 20; ++i) {
    renames.push_back(rt::spawn(ioc_.get_executor(), store.async_rename(info.device_id, "name " + std::to_string(i))));
  }
  ASSERT_TRUE(testing::run_until_real(ioc_, [&] {
    return std::all_of(renames.begin(), renames.end(), [](const auto& r) { return r.is_finished(); });
  }));
  EXPECT_EQ(store.get(info.device_id)->display_name, "name 19");
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get(info.device_id)->display_name, "name 19");
}

TEST_F(TrustStoreLanes, TheAwaitedFormsDoWhatThePlainOnesDo) {
  auto store = open_on_lane();
  const auto one = device_info(1);
  const auto two = device_info(2);
  const auto endpoint = socket_endpoint(transport::TransportKind::Tcp, "192.0.2.1:9000");
  ASSERT_TRUE(run(store.async_insert(one, {})));
  ASSERT_TRUE(run(store.async_insert(two, {})));
  ASSERT_TRUE(run(store.async_set_grant(one.device_id, protocol::Capability::Camera, Grant::Allow)));
  ASSERT_TRUE(run(store.async_remember_endpoint(one.device_id, endpoint)));
  ASSERT_TRUE(run(store.async_set_blocked(two.device_id, true)));
  EXPECT_EQ(run(async_trust_check_key(store, two.public_key)).kind, TrustDecision::Kind::Blocked);
  ASSERT_TRUE(run(store.async_remove(two.device_id)));
  EXPECT_EQ(run(store.async_remove(two.device_id)).error().display(),
            "unknown device " + identity::encode_device_id(two.device_id));
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->list().size(), 1u);
  EXPECT_EQ(reopened->get(one.device_id)->grants.at(protocol::Capability::Camera), Grant::Allow);
  EXPECT_EQ(reopened->get(one.device_id)->endpoints, std::vector{endpoint});
  EXPECT_EQ(run(async_trust_check_key(store, one.public_key)).kind, TrustDecision::Kind::Trusted);

  // A key check sees another process's change at once.
  ASSERT_TRUE(reopened->set_blocked(one.device_id, true));
  EXPECT_EQ(run(async_trust_check_key(store, one.public_key)).kind, TrustDecision::Kind::Blocked);

  pool_.join();
  auto late = run(store.async_rename(one.device_id, "late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "io: Operation canceled");
  EXPECT_NE(store.get(one.device_id)->display_name, "late");
}

// The plain calls, planted in a task of the network thread: each ends the
// process in the test builds, naming itself and the task that called it.
TEST_F(TrustStoreLanes, APlainCallOnTheNetworkThreadAbortsNamingItsCaller) {
  if (!rt::network_thread_check_built()) GTEST_SKIP() << "this build does not check";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pool_.join();
  const auto info = device_info(1);
  auto store = TrustStore::open(path_);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->insert(info, {}));
  const struct {
    const char* call;
    std::function<void(TrustStore&)> plant;
  } cases[] = {
      {"set_grant",
       [&](TrustStore& s) { (void)s.set_grant(info.device_id, protocol::Capability::Camera, Grant::Allow); }},
      {"remove", [&](TrustStore& s) { (void)s.remove(info.device_id); }},
      {"remember_endpoint", [&](TrustStore& s) { (void)s.remember_endpoint(info.device_id, std::nullopt); }},
      {"reload", [&](TrustStore& s) { (void)s.reload(); }},
  };
  for (const auto& c : cases) {
    auto planted = [&]() -> rt::Task<void> {
      c.plant(*store);
      co_return;
    };
    EXPECT_DEATH(run(planted()), std::string("blocking file call on the network thread: trust::TrustStore::") + c.call +
                                     ", called by .*trust_store_lanes_test\\.cpp")
        << c.call;
  }
}

// Each of two writers adds its own devices as fast as it can; with the lock
// between them no update is lost.
void add_devices(const fs::path& path, std::uint8_t first, int count) {
  auto store = TrustStore::open(path);
  if (!store) throw std::runtime_error(store.error().display());
  for (int i = 0; i < count; ++i) {
    auto added = store->insert(device_info(static_cast<std::uint8_t>(first + i)), {});
    if (!added) throw std::runtime_error(added.error().display());
  }
}

TEST_F(TrustStoreLanes, TwoStoresInOneProcessLoseNoUpdate) {
  std::thread other([&] { add_devices(path_, 101, 30); });
  add_devices(path_, 1, 30);
  other.join();
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->list().size(), 60u);
}

TEST_F(TrustStoreLanes, TwoProcessesLoseNoUpdate) {
  pool_.join();  // no threads of ours are running when the process forks
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      add_devices(path_, 101, 30);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  add_devices(path_, 1, 30);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->list().size(), 60u);
}

TEST_F(TrustStoreLanes, OpeningRemovesWhatAnInterruptedSaveLeftBehind) {
  {
    auto store = TrustStore::open(path_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert(device_info(1), {}));
  }
  const auto leftover = platform::atomic_write_temp_path(path_, 0x0123456789abcdefu);
  testing::write_file(leftover, "{\"version\": 1, \"dev");
  auto store = TrustStore::open(path_);
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(store->list().size(), 1u);
  EXPECT_EQ(testing::file_mode(trust_lock_path(path_)), 0600u);
  EXPECT_EQ(trust_lock_path(path_).filename(), "trusted-devices.json.lock");

  // A store on a folder that does not exist yet creates nothing until its first change.
  const auto elsewhere = dir_ / "later" / "trusted-devices.json";
  auto empty = TrustStore::open(elsewhere);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(fs::exists(elsewhere.parent_path()));
}

}  // namespace
}  // namespace vhb::trust
