/*
 * Runs a TrustStore against a real file in a temporary directory and checks what it returns, what
 * it writes and which changes it announces. The fixture collects announcements through a hook;
 * tests drain them with take_hooked() after their setup, so that later expectations cover only the
 * step under test. Another process is imitated by writing the file directly, which the store then
 * picks up through reload(), a key check or the reload task. Time comes from a test clock moved by
 * hand, so timestamps and intervals can be compared exactly.
 */
#include "trust/trust_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "rt/worker_pool.hpp"
#include "log/capture.hpp"
#include "identity/x25519.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "trust/trust_file.hpp"
#include "trust/tests/trust_fixtures.hpp"

namespace vhb::trust {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportKind;

// Keeps the file's current inode alive under a second name: once the store
// replaces the file, the two names part.
class WriteWitness {
 public:
  // The file must exist already, since a hard link needs a target. witness_ is built from file_,
  // not from the moved-from parameter, so file_ has to stay declared first.
  explicit WriteWitness(fs::path file) : file_(std::move(file)), witness_(file_.string() + ".witness") {
    // Creating a link fails when the name is taken, so a leftover witness goes first.
    fs::remove(witness_);
    fs::create_hard_link(file_, witness_);
  }
  ~WriteWitness() { fs::remove(witness_); }
  // Compares file identity, not content: a save that renames a new file into place counts even if
  // the bytes are equal, while writing into the same inode does not.
  bool replaced() const { return !fs::equivalent(file_, witness_); }

 private:
  fs::path file_, witness_;
};

// Different numbers give different endpoints: usb(4) has the address "adb:4".
PeerEndpoint usb(int n) { return {TransportKind::Usb, PeerAddress::usb("adb:" + std::to_string(n))}; }

// Consecutive endpoints in ascending order: usb_list(5, 2) is adb:5, adb:6.
std::vector<PeerEndpoint> usb_list(int from, int count) {
  std::vector<PeerEndpoint> out;
  for (int i = 0; i < count; ++i) out.push_back(usb(from + i));
  return out;
}

// A store in a fresh directory under the test clock, recording what it announces.
class TrustStoreTest : public ::testing::Test {
 protected:
  // scoped_ refers to clock_, so clock_ must be declared before it and is destroyed after it.
  TrustStoreTest() : scoped_(clock_) {}

  TrustStore open() { return hooked(TrustStore::open(path_)); }
  // With the lane that the reload task and the async_ forms do their file work on.
  TrustStore open_on_lane() { return hooked(TrustStore::open(path_, pool_.lane())); }
  // The hook is added before the store is copied out of the result, and the tests rely on the
  // returned copy still reporting to it. The hook holds this, so no store may announce anything
  // once the fixture is gone.
  TrustStore hooked(TrustStore::Result<TrustStore> s) {
    EXPECT_TRUE(s) << s.error().display();
    s->add_hook([this](const TrustChange& c) {
      std::lock_guard lock(hooked_mutex_);
      hooked_.push_back(c);
    });
    return *s;
  }
  std::uint64_t now() const { return rt::unix_time_s(); }
  // Returns the changes so far and leaves the record empty, so a second call sees only what came
  // in between.
  std::vector<TrustChange> take_hooked() {
    std::lock_guard lock(hooked_mutex_);
    return std::exchange(hooked_, {});
  }
  // Looks without draining, so it can be polled as a wait condition and the changes still be
  // compared afterwards.
  bool any_hooked() {
    std::lock_guard lock(hooked_mutex_);
    return !hooked_.empty();
  }
  // Writes the file as another process would: the store's own layout from a map.
  void write_outside(const DeviceMap& map) {
    // The version keeps its default, and the keys are derived from the map's ids, so only the
    // records differ from what the store would write. The store learns of it at its next reload.
    Persisted p;
    for (const auto& [id, d] : map) p.devices[identity::encode_device_id(id)] = d;
    write_file(path_, p.serialize());
  }

  testing::TempDir dir_;
  // Uses dir_, which must therefore be declared above it.
  fs::path path_ = dir_.path() / "trusted-devices.json";
  rt::TestClock clock_;
  rt::ScopedClock scoped_;
  // Hooks run where the change is made: on the lane's thread for a store on one.
  std::mutex hooked_mutex_;
  std::vector<TrustChange> hooked_;
  // Declared last and so destroyed first, while the mutex and vector used by the hook still exist.
  rt::WorkerPool pool_{1};
};

TEST_F(TrustStoreTest, AMissingFileIsAnEmptyStoreUntilTheFirstChange) {
  auto store = open();
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(fs::exists(path_));
  const auto info = device_info(1);
  ASSERT_TRUE(store.insert(info, {}));
  EXPECT_TRUE(fs::exists(path_));
  // The store's own save must not come back as an outside edit: after this reload the single Added
  // is still all there is.
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(take_hooked(), (std::vector<TrustChange>{{TrustChangeKind::Added, info.device_id}}));
}

TEST_F(TrustStoreTest, InsertMakesANewRecord) {
  auto store = open();
  // The name is cleaned on insert: the control byte is dropped and the outer spaces are trimmed,
  // but the inner space stays, giving "Pixel 7".
  auto info = device_info(1, "  Pixel\x01 7  ");
  auto stored = store.insert(info, usb_list(0, 10));
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(stored->info.device_name, "Pixel 7");
  EXPECT_EQ(stored->display_name, "Pixel 7");
  // The test clock has not moved since the insert, so exact equality holds.
  EXPECT_EQ(stored->paired_at, now());
  EXPECT_EQ(stored->last_seen, now());
  EXPECT_EQ(stored->grants, default_grants());
  EXPECT_FALSE(stored->blocked);
  // Ten endpoints were offered and the first eight are kept, adb:0 to adb:7.
  EXPECT_EQ(stored->endpoints, usb_list(0, 8));
  EXPECT_EQ(store.get(info.device_id), *stored);
  // The file holds the same record.
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->list(), std::vector<TrustedDevice>{*stored});
}

TEST_F(TrustStoreTest, InsertRefusesAnIdThatIsNotTheKeys) {
  auto store = open();
  auto info = device_info(1);
  // Device 1's key now comes with device 2's id, and the store compares the two.
  info.device_id = device_info(2).device_id;
  auto r = store.insert(info, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "corrupt trust store: device id does not match key");
  // The refusal comes before any save, so not even an empty file is created.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(take_hooked().empty());
}

TEST_F(TrustStoreTest, RepairingKeepsPairingTimeGrantsAndBlock) {
  auto store = open();
  const auto info = device_info(1, "Old");
  ASSERT_TRUE(store.insert(info, usb_list(0, 2)));
  // A copy from before the changes, to compare the pairing time with later.
  const auto first = *store.get(info.device_id);
  ASSERT_TRUE(store.rename(info.device_id, "My phone"));
  ASSERT_TRUE(store.set_grant(info.device_id, protocol::Capability::Camera, Grant::Ask));
  ASSERT_TRUE(store.set_blocked(info.device_id, true));
  take_hooked();

  // Sets the two times apart: paired_at must stay 100 s behind while last_seen follows the clock.
  clock_.advance(100s);
  // The tab is removed, not turned into a space, so the cleaned name is "Newname".
  auto again = device_info(1, "New\tname ");
  auto stored = store.insert(again, usb_list(5, 1));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->paired_at, first.paired_at);
  EXPECT_EQ(stored->last_seen, now());
  EXPECT_EQ(stored->grants.at(protocol::Capability::Camera), Grant::Ask);
  EXPECT_TRUE(stored->blocked);
  // Pairing again takes the name from the device, so the earlier rename to "My phone" is gone,
  // unlike the grant and the block.
  EXPECT_EQ(stored->display_name, "Newname");
  EXPECT_EQ(stored->info.device_name, "Newname");
  // The endpoints are replaced, not merged: adb:0 and adb:1 are dropped.
  EXPECT_EQ(stored->endpoints, usb_list(5, 1));
  // Inserting a known id announces Changed; Added is for ids new to the store.
  EXPECT_EQ(take_hooked(), (std::vector<TrustChange>{{TrustChangeKind::Changed, info.device_id}}));
}

TEST_F(TrustStoreTest, ChangesAnnounceTheirKinds) {
  auto store = open();
  const auto id = device_info(1).device_id;
  ASSERT_TRUE(store.insert(device_info(1), {}));
  ASSERT_TRUE(store.set_blocked(id, true));
  {
    WriteWitness witness(path_);
    ASSERT_TRUE(store.set_blocked(id, true));
    EXPECT_TRUE(witness.replaced()) << "blocking a blocked device rewrites the file";
  }
  ASSERT_TRUE(store.set_blocked(id, false));
  // E2 80 8B is a zero-width space in UTF-8. It is stripped along with the outer spaces, leaving
  // "Den".
  ASSERT_TRUE(store.rename(id, " Den\xE2\x80\x8B "));
  EXPECT_EQ(store.get(id)->display_name, "Den");
  // A rename touches the display name only; the name the device gave itself stays.
  EXPECT_EQ(store.get(id)->info.device_name, "Device");
  ASSERT_TRUE(store.set_grant(id, protocol::Capability::Print, Grant::Deny));
  EXPECT_EQ(store.get(id)->grants.at(protocol::Capability::Print), Grant::Deny);
  ASSERT_TRUE(store.remove(id));
  EXPECT_FALSE(store.get(id));
  using K = TrustChangeKind;
  // Seven successful calls, seven entries: repeating the block announces Blocked again, and the
  // unblock, the rename and the grant each count as Changed.
  EXPECT_EQ(take_hooked(), (std::vector<TrustChange>{{K::Added, id},
                                                     {K::Blocked, id},
                                                     {K::Blocked, id},
                                                     {K::Changed, id},
                                                     {K::Changed, id},
                                                     {K::Changed, id},
                                                     {K::Removed, id}}));
}

TEST_F(TrustStoreTest, UnknownDevicesAreRefusedWithoutWriting) {
  auto store = open();
  ASSERT_TRUE(store.insert(device_info(1), {}));
  take_hooked();
  // Taken after the insert, because the witness needs an existing file and must not see that first
  // save.
  WriteWitness witness(path_);
  const auto other = device_info(2).device_id;
  // The message carries the id in its text form, the same form used for the file's keys.
  const std::string expected = "unknown device " + identity::encode_device_id(other);
  EXPECT_EQ(store.set_blocked(other, true).error().display(), expected);
  EXPECT_EQ(store.rename(other, "x").error().display(), expected);
  EXPECT_EQ(store.remove(other).error().display(), expected);
  EXPECT_EQ(store.set_grant(other, protocol::Capability::Url, Grant::Allow).error().display(), expected);
  EXPECT_FALSE(witness.replaced());
  EXPECT_TRUE(take_hooked().empty());
}

TEST_F(TrustStoreTest, RememberEndpointMovesItToTheFront) {
  auto store = open();
  const auto id = device_info(1).device_id;
  ASSERT_TRUE(store.insert(device_info(1), usb_list(0, 8)));
  take_hooked();

  // The list is full with eight, so putting adb:100 in front pushes out the last one, adb:7.
  ASSERT_TRUE(store.remember_endpoint(id, usb(100)));
  auto list = usb_list(0, 7);
  list.insert(list.begin(), usb(100));
  EXPECT_EQ(store.get(id)->endpoints, list);

  // The list now reads 100, 0, 1, 2, 3, 4, 5, 6. adb:4 is moved and not added a second time, so
  // the size stays eight.
  ASSERT_TRUE(store.remember_endpoint(id, usb(4)));  // fifth place now
  auto moved = store.get(id)->endpoints;
  EXPECT_EQ(moved.front(), usb(4));
  EXPECT_EQ(std::count(moved.begin(), moved.end(), usb(4)), 1);
  EXPECT_EQ(moved.size(), 8u);
  EXPECT_TRUE(take_hooked().empty()) << "no change of its own is announced";
}

TEST_F(TrustStoreTest, RememberEndpointSkipsTheWriteForAMinute) {
  auto store = open();
  const auto id = device_info(1).device_id;
  ASSERT_TRUE(store.insert(device_info(1), usb_list(0, 2)));
  take_hooked();
  const auto seen = *store.get(id)->last_seen;

  // One second short of the minute: calls that bring no new first endpoint are still held back.
  clock_.advance(59s);
  {
    WriteWitness witness(path_);
    ASSERT_TRUE(store.remember_endpoint(id, std::nullopt));
    ASSERT_TRUE(store.remember_endpoint(id, usb(0)));  // already first
    EXPECT_FALSE(witness.replaced());
    // The skip covers memory as well as the file: last_seen keeps the older time.
    EXPECT_EQ(store.get(id)->last_seen, seen);
  }
  {
    WriteWitness witness(path_);
    ASSERT_TRUE(store.remember_endpoint(id, usb(1)));  // a new first endpoint is written at once
    EXPECT_TRUE(witness.replaced());
  }
  // The last save was made just above, so a full minute has now passed since, and even a call
  // without an endpoint writes again.
  clock_.advance(60s);
  {
    WriteWitness witness(path_);
    ASSERT_TRUE(store.remember_endpoint(id, std::nullopt));
    EXPECT_TRUE(witness.replaced());
    EXPECT_EQ(store.get(id)->last_seen, now());
  }
  // An id that is not in the store rewrites the file unchanged and succeeds.
  const std::string before = read_file(path_);
  // A fresh witness is needed here, as the earlier ones were parted from the file by the saves
  // they observed.
  WriteWitness witness(path_);
  ASSERT_TRUE(store.remember_endpoint(device_info(9).device_id, usb(3)));
  EXPECT_TRUE(witness.replaced());
  EXPECT_EQ(read_file(path_), before);
  EXPECT_TRUE(take_hooked().empty());
}

TEST_F(TrustStoreTest, AnOutsideEditIsReadAndItsDifferencesAnnounced) {
  auto store = open();
  for (std::uint8_t s : {1, 2, 3, 4}) ASSERT_TRUE(store.insert(device_info(s), {}));
  take_hooked();
  // The edits are made on a copy of the records, so the store knows nothing of them until it reads
  // the file.
  DeviceMap edited;
  for (const auto& d : store.list()) edited.emplace(d.info.device_id, d);
  const auto id = [](std::uint8_t s) { return device_info(s).device_id; };
  // Two differences in one record still give one announcement, and Blocked takes precedence over
  // Changed.
  edited.at(id(1)).blocked = true;  // blocked, and changed otherwise too
  edited.at(id(1)).display_name = "renamed";
  edited.at(id(2)).display_name = "renamed";  // changed
  edited.erase(id(3));                        // removed
  // Borrows device 4's record and swaps in device 5's id and key, which have to match for the file
  // to load. Device 4 itself stays as it was and must not be announced.
  TrustedDevice added = edited.at(id(4));
  added.info = device_info(5);
  edited.emplace(id(5), added);  // added
  write_outside(edited);

  ASSERT_TRUE(store.reload());
  std::vector<TrustChange> expected;
  // Differences in known devices are announced in the order of their ids, which need not follow
  // the numbers 1, 2, 3. Putting the ids through a DeviceMap yields that order.
  for (const auto& d : DeviceMap{{id(1), {}}, {id(2), {}}, {id(3), {}}}) {
    const auto k = d.first == id(1)   ? TrustChangeKind::Blocked
                   : d.first == id(2) ? TrustChangeKind::Changed
                                      : TrustChangeKind::Removed;
    expected.push_back({k, d.first});
  }
  // Additions follow after the changes and removals, wherever the new id would sort.
  expected.push_back({TrustChangeKind::Added, id(5)});
  EXPECT_EQ(take_hooked(), expected);
  EXPECT_EQ(store.get(id(2))->display_name, "renamed");

  // Unblocking in the file is a change.
  edited.at(id(1)).blocked = false;
  write_outside(edited);
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(take_hooked(), (std::vector<TrustChange>{{TrustChangeKind::Changed, id(1)}}));

  // A deleted file empties the store.
  fs::remove(path_);
  ASSERT_TRUE(store.reload());
  // Devices 1, 2, 4 and 5 were left, and each is announced as removed.
  EXPECT_EQ(take_hooked().size(), 4u);
  EXPECT_TRUE(store.list().empty());
}

TEST_F(TrustStoreTest, OnlyTheModificationTimeOrTheSizeTellsOfAnEdit) {
  auto store = open();
  ASSERT_TRUE(store.insert(device_info(1, "aaaa"), {}));
  take_hooked();
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // Writing the file moves its modification time, so this puts back the recorded one, to the
  // nanosecond. That leaves the size as the only thing that can differ.
  const auto restore_time = [&] {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  };
  std::string text = read_file(path_);

  // Same time and size: not noticed.
  const std::string name_member = "\"display_name\": \"aaaa\"";
  // The search text includes the member name because the device's own name is "aaaa" as well. Four
  // letters replace four, so the size is unchanged.
  auto same_size = text;
  same_size.replace(same_size.find(name_member), name_member.size(), "\"display_name\": \"bbbb\"");
  write_file(path_, same_size);
  restore_time();
  ASSERT_TRUE(store.reload());
  EXPECT_TRUE(take_hooked().empty());
  // The file now says "bbbb", but the store did not read it.
  EXPECT_EQ(store.list()[0].display_name, "aaaa");

  // Same time, another size: read.
  auto longer = text;
  // Five letters instead of four make the file one byte longer, which is enough despite the equal
  // time.
  longer.replace(longer.find(name_member), name_member.size(), "\"display_name\": \"ccccc\"");
  write_file(path_, longer);
  restore_time();
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(take_hooked().size(), 1u);
  EXPECT_EQ(store.list()[0].display_name, "ccccc");
}

TEST_F(TrustStoreTest, TextKeysOfTheFileAreNotUsed) {
  auto store = open();
  for (std::uint8_t s : {1, 2}) ASSERT_TRUE(store.insert(device_info(s), {}));
  take_hooked();
  const auto before = store.list();
  auto tree = nlohmann::json::parse(read_file(path_));
  nlohmann::json renamed = nlohmann::json::object();
  std::size_t i = 0;
  // Gives every record a key that is no device id, leaving the records themselves alone.
  for (auto& [key, d] : tree["devices"].items()) renamed["key-" + std::to_string(i++) + " padding"] = d;
  tree["devices"] = renamed;
  write_file(path_, tree.dump(2));
  ASSERT_TRUE(store.reload());
  // Records are matched by the id inside them, so new keys alone are no difference.
  EXPECT_TRUE(take_hooked().empty());
  EXPECT_EQ(store.list(), before);
  // The next save writes the keys from the ids.
  ASSERT_TRUE(store.rename(before[0].info.device_id, "x"));
  EXPECT_EQ(read_file(path_).find("key-"), std::string::npos);

  // Two entries with one id: the later key wins.
  auto two = nlohmann::json::parse(read_file(path_));
  // The rename above has just rewritten the file, so the entry can be found under its id's text
  // again.
  auto entry = two["devices"][identity::encode_device_id(before[1].info.device_id)];
  auto first = entry, second = entry;
  first["display_name"] = "first";
  second["display_name"] = "second";
  // Pairs that start with a string make a JSON object here. "B" sorts after "A", so the second
  // record is the one that lasts.
  two["devices"] = {{"A", first}, {"B", second}};
  write_file(path_, two.dump());
  auto opened = TrustStore::open(path_);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->list().size(), 1u);
  EXPECT_EQ(opened->list()[0].display_name, "second");
}

TEST_F(TrustStoreTest, AnyVersionLoadsAndTheNextSaveWritesOne) {
  for (const char* version : {"0", "2"}) {
    // Each round overwrites the file left by the one before, so each store starts empty from a
    // file with a foreign version.
    write_file(path_, std::string(R"({"version":)") + version + R"(,"devices":{}})");
    auto store = open();
    ASSERT_TRUE(store.insert(device_info(1), {}));
    // The compared start of the file, up to and including the comma after the version, is 17
    // characters long.
    EXPECT_EQ(read_file(path_).substr(0, 17), "{\n  \"version\": 1,") << version;
  }
}

TEST_F(TrustStoreTest, BadFilesMakeNoStore) {
  write_file(path_, "{");
  auto r = TrustStore::open(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TrustError::Kind::Corrupt);
  // The fixed part of the message is 21 characters; what follows is the parser's own text and is
  // not pinned down.
  EXPECT_EQ(r.error().display().substr(0, 21), "corrupt trust store: ");

  // An entry whose id is not its key's.
  TrustedDevice d;
  d.info = device_info(1);
  d.info.device_id = device_info(2).device_id;
  Persisted p;
  // The odd key "K" is not what is refused: the id belongs to device 2 and the public key to
  // device 1. The message names the id, not the key of the entry.
  p.devices["K"] = d;
  write_file(path_, p.serialize());
  auto m = TrustStore::open(path_);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(),
            "corrupt trust store: entry " + identity::encode_device_id(d.info.device_id) + " has mismatching key");

  fs::remove(path_);
  // A directory can be opened but not read as a file, so this is an Io error and not a corrupt
  // store.
  fs::create_directory(path_);
  auto io = TrustStore::open(path_);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().display(), "io: Is a directory");
}

TEST_F(TrustStoreTest, ABrokenFileLaterKeepsTheStateAndAChangeReplacesIt) {
  auto store = open();
  ASSERT_TRUE(store.insert(device_info(1), {}));
  take_hooked();
  write_file(path_, "not json");
  auto r = store.reload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TrustError::Kind::Corrupt);
  // A failed read must not mark the file as seen, or this second reload would take it for
  // unchanged and succeed.
  ASSERT_FALSE(store.reload()) << "every later check tries again";
  EXPECT_EQ(store.list().size(), 1u);

  // Started after the two failed reloads, so it holds only what the key check and the rename log.
  log::CaptureSink logs(log::Level::warn);
  // The check tries to reload, fails on the broken file and decides from the records still in
  // memory.
  EXPECT_EQ(trust_check_key(store, device_info(1).public_key).kind, TrustDecision::Kind::Trusted);
  EXPECT_TRUE(logs.events().empty()) << "the key check stays silent";

  // A change also reloads first, but it logs the failure, then goes on with the state in memory
  // and saves it.
  ASSERT_TRUE(store.rename(device_info(1).device_id, "fixed"));
  const auto warning = logs.find("vhb_trust::store", "trust store reload failed");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->value("error")->substr(0, 21), "corrupt trust store: ");
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened) << "the change wrote the store's state over the broken file";
  EXPECT_EQ(reopened->list()[0].display_name, "fixed");
}

TEST_F(TrustStoreTest, AFailedSaveKeepsTheStateAfterTheRefreshAndAnnouncesNothingOfItsOwn) {
  auto store = open();
  const auto id = device_info(1).device_id;
  ASSERT_TRUE(store.insert(device_info(1), {}));
  ASSERT_TRUE(store.insert(device_info(2), {}));
  take_hooked();
  const std::string saved = read_file(path_);
  // The file turns into a directory: it cannot be read, and no file can be renamed over it.
  fs::remove(path_);
  fs::create_directory(path_);
  log::CaptureSink logs(log::Level::warn);
  // Both halves fail here: the refresh cannot read the directory, and the save cannot replace it.
  // The error returned is that of the save.
  auto r = store.rename(id, "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TrustError::Kind::Io);
  EXPECT_EQ(r.error().display(), "io: Is a directory");
  // The new name must not remain in memory when it did not reach the file.
  EXPECT_EQ(store.get(id)->display_name, "Device");
  EXPECT_EQ(store.list().size(), 2u) << "no device is lost";
  // The unreadable path is not treated like a deleted file, which would have announced both
  // devices as removed.
  EXPECT_TRUE(take_hooked().empty());
  // Once the file can be written again, everything is saved.
  fs::remove(path_);
  write_file(path_, saved);
  ASSERT_TRUE(store.rename(id, "kept"));
  auto reopened = TrustStore::open(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->list().size(), 2u);
}

TEST_F(TrustStoreTest, TrustCheckKey) {
  auto store = open();
  ASSERT_TRUE(store.insert(device_info(1), {}));
  ASSERT_TRUE(store.insert(device_info(2), {}));
  ASSERT_TRUE(store.set_blocked(device_info(2).device_id, true));
  auto trusted = trust_check_key(store, device_info(1).public_key);
  ASSERT_EQ(trusted.kind, TrustDecision::Kind::Trusted);
  // The decision carries the full record, equal to what get() returns.
  EXPECT_EQ(trusted.device, store.get(device_info(1).device_id));
  EXPECT_EQ(trust_check_key(store, device_info(2).public_key).kind, TrustDecision::Kind::Blocked);
  EXPECT_EQ(trust_check_key(store, device_info(3).public_key).kind, TrustDecision::Kind::NotTrusted);

  // It reloads first: a device added by another process is trusted at once.
  DeviceMap map;
  for (const auto& d : store.list()) map.emplace(d.info.device_id, d);
  // Copies whichever record sorts first. That may be the blocked device 2, hence the explicit
  // reset of blocked below.
  TrustedDevice third = map.begin()->second;
  third.info = device_info(3);
  third.blocked = false;
  map.emplace(third.info.device_id, third);
  write_outside(map);
  // No reload() is called in between; the check itself has to find the new record.
  EXPECT_EQ(trust_check_key(store, device_info(3).public_key).kind, TrustDecision::Kind::Trusted);
}

TEST_F(TrustStoreTest, ResolvePrefersAnExactIdOverDisplayNames) {
  auto store = open();
  const auto victim = device_info(1);
  ASSERT_TRUE(store.insert(victim, {}));
  ASSERT_TRUE(store.insert(device_info(2), {}));
  // Device 2 takes the text of device 1's id as its display name, so the selector below fits both,
  // one by id and one by name.
  ASSERT_TRUE(store.rename(device_info(2).device_id, identity::encode_device_id(victim.device_id)));
  auto r = store.resolve(identity::encode_device_id(victim.device_id));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.device_id, victim.device_id);
  // The selector is quoted as it was given, outer spaces included.
  EXPECT_EQ(store.resolve(" nobody ").error().display(), "no trusted device matches \" nobody \"");
}

TEST_F(TrustStoreTest, HooksRunInOrderBeforeTheBroadcast) {
  auto store = open();
  auto rx = store.subscribe();
  std::vector<std::string> order;
  // The fixture's own hook was added first, which makes this one the second.
  store.add_hook([&](const TrustChange&) { order.push_back("second hook"); });
  // Polls the receiver from inside the last hook: a change that was already broadcast would be
  // received here and show up in the order.
  store.add_hook([&](const TrustChange&) { order.push_back(rx.try_recv() ? "broadcast before hook" : "third hook"); });
  ASSERT_TRUE(store.insert(device_info(1), {}));
  EXPECT_EQ(order, (std::vector<std::string>{"second hook", "third hook"}));
  EXPECT_EQ(take_hooked().size(), 1u);
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (TrustChange{TrustChangeKind::Added, device_info(1).device_id}));
}

TEST_F(TrustStoreTest, ALaggingReceiverIsToldWhatItMissed) {
  auto store = open();
  auto rx = store.subscribe();
  ASSERT_TRUE(store.insert(device_info(1), {}));
  const auto id = device_info(1).device_id;
  // With the insert this makes 71 announcements, more than the receiver's buffer holds, while
  // nothing is being received.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(store.rename(id, "n" + std::to_string(i)));
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, rt::BroadcastError::Kind::lagged);
  // The oldest ones were dropped, and the count is whatever exceeds the capacity.
  EXPECT_EQ(first.error().missed, 71u - kChangeCapacity);
  std::size_t rest = 0;
  while (rx.try_recv()) ++rest;
  // Reporting the lag uses up none of the messages that were kept: a full buffer can still be
  // received.
  EXPECT_EQ(rest, kChangeCapacity);
}

TEST_F(TrustStoreTest, TheReloadTaskNoticesAnOutsideEditWithinItsInterval) {
  boost::asio::io_context ioc;
  auto store = open_on_lane();
  ASSERT_TRUE(store.insert(device_info(1), {}));
  // Clears the insert's own Added, which would otherwise satisfy the any_hooked() wait below at
  // once.
  take_hooked();
  rt::CancellationToken token;
  auto task = store.spawn_reload(ioc.get_executor(), 2s, token);
  // The first check runs at start, then the task sleeps.
  ASSERT_TRUE(testing::run_until(ioc, clock_, [&] { return clock_.pending() > 0; }));

  DeviceMap map;
  for (const auto& d : store.list()) map.emplace(d.info.device_id, d);
  map.begin()->second.display_name = "edited elsewhere";
  // Written while the task sleeps, so the edit can be noticed only by the next check.
  write_outside(map);
  const auto started = clock_.now();
  ASSERT_TRUE(testing::run_until(
      ioc, clock_, [&] { return any_hooked(); }, 10s));
  EXPECT_LE(clock_.now() - started, rt::Duration(2s));
  EXPECT_EQ(take_hooked(), (std::vector<TrustChange>{{TrustChangeKind::Changed, device_info(1).device_id}}));

  // A failing check is logged and the task goes on; a file that stays
  // broken is logged once a minute, with the count of checks held back.
  write_file(path_, "[\x1b[2J");
  log::CaptureSink logs(log::Level::warn);
  // True once at least one reload warning was captured; clearing the log arms it again.
  const auto warned = [&] { return logs.count("vhb_trust::store", "trust store reload failed") > 0; };
  // Lets the task's 2 s sleep run out, so the next check meets the broken file.
  clock_.advance(2s);
  ASSERT_TRUE(testing::run_until(ioc, clock_, warned, 1s));
  const auto first = clock_.now();
  auto warning = logs.find("vhb_trust::store", "trust store reload failed");
  EXPECT_EQ(warning->value("error")->substr(0, 21), "corrupt trust store: ");
  // The first warning has held nothing back yet.
  EXPECT_EQ(warning->value("suppressed"), "0");
  EXPECT_FALSE(task.is_finished());
  logs.clear();
  ASSERT_TRUE(testing::run_until(ioc, clock_, warned, 2min));
  // Checks run every 2 s, but the next warning waits for the full minute.
  EXPECT_EQ(clock_.now() - first, rt::Duration(60s));
  warning = logs.find("vhb_trust::store", "trust store reload failed");
  // 58 s / 2 s = 29 silent checks; the one at 60 s is the one that logs.
  EXPECT_EQ(warning->value("suppressed"), "29") << "the checks 2 s to 58 s after the first";

  token.cancel();
  // The lane's thread lets go of the context only after the task has run on:
  // the context outlives its last hand-back.
  ASSERT_TRUE(
      testing::run_until(ioc, clock_, [&] { return task.is_finished() && rt::blocking_calls_in_flight() == 0; }));
}

TEST_F(TrustStoreTest, TheReloadTaskStopsWhenItsHandleAborts) {
  boost::asio::io_context ioc;
  auto store = open_on_lane();
  // No token is passed, so aborting the handle is the way to end this task.
  auto task = store.spawn_reload(ioc.get_executor(), 2s);
  ASSERT_TRUE(testing::run_until(ioc, clock_, [&] { return clock_.pending() > 0; }));
  task.abort();
  // Waits for the lane's calls as well as the task, since they hand back through ioc, which is a
  // local of this test.
  ASSERT_TRUE(
      testing::run_until(ioc, clock_, [&] { return task.is_finished() && rt::blocking_calls_in_flight() == 0; }));
}

}  // namespace
}  // namespace vhb::trust
