/*
 * Runs photo backups between a sender and a receiver joined by an in-process stream pair, with
 * real files in a temporary folder. The fixture starts the receiver as its own task, drives the
 * sender beside it and returns both results, so that the tests can compare the two views. The
 * backup folder outlives a run within one test, which lets a second run meet the index of the
 * first. Where the real sender would never misbehave, the tests write its messages by hand. The
 * split into rounds is tested by itself, without streams.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "codec/api.hpp"
#include "crypto/blake3.hpp"
#include "sync/blob_messages.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "sync/backup_exchange.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using session::ExtendedResult;
using namespace test;

// The key is made from name, size and time, so two items alike in these three share one key
// whatever their content.
BackupItem item(std::string name, std::uint64_t modified, std::uint64_t size = 1) {
  return BackupItem{backup_item_key(name, size, modified), name, size, modified, {}};
}

TEST(BackupRoundsTest, RoundsNeverSplitTwins) {
  std::vector<BackupItem> items;
  for (int i = 0; i < 2001; ++i) items.push_back(item(fmt::format("{:05}.jpg", i), 1));
  // The numbers are exclusive ends: items 0 to 999, 1000 to 1999, and the last one alone.
  EXPECT_EQ(backup_round_ends(items), (std::vector<std::size_t>{1000, 2000, 2001}));
  // Items 998 to 1001 share time and name: the first round ends before them.
  for (int i = 998; i <= 1001; ++i) items[static_cast<std::size_t>(i)] = item("same.jpg", 1);
  // A cut at 1000 would part items 999 and 1000, so the round ends at 998, before the twins. The
  // next round counts its thousand from there, to 1998, and three items remain.
  EXPECT_EQ(backup_round_ends(items), (std::vector<std::size_t>{998, 1998, 2001}));
  EXPECT_TRUE(backup_round_ends({}).empty());
  // With nothing but twins there is no earlier place to cut, so the limit of 1000 wins and the
  // twins are split after all.
  std::vector<BackupItem> all_twins(1500, item("x.jpg", 1));
  EXPECT_EQ(backup_round_ends(all_twins), (std::vector<std::size_t>{1000, 1500}));
}

// The members are shared by all runs within one test: `root` keeps its files and index from one
// backup() to the next, and `progress` keeps growing until a test clears it.
struct BackupFixture : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  testing::TempDir tmp;
  fs::path photos = tmp / "photos", root = tmp / "backups";
  identity::DeviceInfo phone;
  NameCheck allow_all = [](std::string_view) { return std::optional<std::string>(); };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  void SetUp() override {
    // A fixed id and name make the name of the device's backup folder the same in each run.
    phone.device_id = testing::filled_device_id(3);
    phone.device_name = "Phone";
  }
  void TearDown() override { pool.join(); }

  // Returns the sender's result first and the receiver's second. Only the receiver gets
  // `receiver_check`; the sender allows all names, so a refused file shows that the receiving
  // side's check was at work.
  std::pair<ExtendedResult<BackupResult>, ExtendedResult<BackupResult>> backup(NameCheck receiver_check) {
    auto pair = session::test::stream_pair();
    auto items = list_backup_items(photos);
    // The coroutine takes what it needs as parameters, which are kept in its frame. Captures would
    // live in the temporary lambda object instead, and could be gone when the coroutine resumes.
    return testing::block_on_real(
        ioc,
        [](session::SessionStream sa, session::SessionStream sb, std::vector<BackupItem> items,
           identity::DeviceInfo peer, fs::path root, BackupContext sender, BackupContext receiver,
           BackupProgress report) -> rt::Task<std::pair<ExtendedResult<BackupResult>, ExtendedResult<BackupResult>>> {
          // The receiver has to run beside the sender, since each waits for the other's messages.
          // It is spawned first and joined only after the sender has ended.
          auto serving = rt::spawn(co_await boost::asio::this_coro::executor,
                                   serve_photo_backup(std::move(sb), peer, root, receiver));
          auto sending = backup_on_stream(std::move(sa), std::move(items), report, sender);
          auto sent = co_await std::move(sending);
          auto served = co_await serving.join();
          co_return std::pair{std::move(sent), std::move(*served)};
        }(std::move(pair.a), std::move(pair.b), std::move(items), phone, root, BackupContext{pool, allow_all},
                                  BackupContext{pool, std::move(receiver_check)},
                                  [this](std::uint64_t done, std::uint64_t total) {
                                    // Only the sender is given this callback, so `progress` holds
                                    // the sender's reports alone.
                                    progress.emplace_back(done, total);
                                  }),
        std::chrono::seconds(120));
  }
};

TEST_F(BackupFixture, ThreeRoundsIntoYearAndMonthFoldersThenNothingAgain) {
  for (int i = 0; i < 2001; ++i) {
    // Seven source folders, d0 to d6, show that the source layout is not carried over: the checks
    // below find the files by year and month only.
    const fs::path p = photos / fmt::format("d{}", i % 7) / fmt::format("IMG_{:04}.jpg", i);
    write_text(p, fmt::format("photo {}", i));
    // The first thousand photos date from November 2023 and the others from the start of 1970,
    // which decides their target folders. UTIME_OMIT leaves the access time alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {i < 1000 ? 1'700'000'000 : 0, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  write_text(photos / "d0" / "twin.jpg", "one");
  write_text(photos / "d1" / "twin.jpg", "two");
  write_text(photos / "blocked.mov", "x");
  for (const char* twin : {"d0/twin.jpg", "d1/twin.jpg"}) {
    // Same name, same size of three bytes and now the same time: the two files get one key
    // although their content differs.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    ::utimensat(AT_FDCWD, (photos / twin).c_str(), times, 0);
  }
  const NameCheck no_mov = [](std::string_view name) -> std::optional<std::string> {
    if (name.ends_with(".mov")) return std::string("blocked");
    return std::nullopt;
  };
  auto [sent, served] = backup(no_mov);
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_TRUE(served) << served.error().display();
  const fs::path folder = root / backup_folder_name(phone);
  // 2001 numbered photos, two twins and the .mov make 2004 items, of which the refused .mov is the
  // one not saved. The byte count is taken from the result itself, so this line does not test it;
  // the next one does ask that both sides agree on it.
  EXPECT_EQ(*sent, (BackupResult{2004, 2003, 1, sent->bytes, folder.string()}));
  EXPECT_EQ(*served, *sent);
  EXPECT_EQ(read_text(folder / "2023" / "11" / "IMG_0007.jpg"), "photo 7");
  EXPECT_EQ(read_text(folder / "1970" / "01" / "IMG_1500.jpg"), "photo 1500");
  // Which twin gets the plain name is left open, so the contents are compared as a set. Both must
  // be there, one under a numbered name.
  std::set<std::string> twins{read_text(folder / "1970" / "01" / "twin.jpg"),
                              read_text(folder / "1970" / "01" / "twin (2).jpg")};
  EXPECT_EQ(twins, (std::set<std::string>{"one", "two"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);
  // 2001 photos and one shared key for the twins; the refused .mov is not in the index.
  EXPECT_EQ(load_backup_index(folder / ".vhb-backup-index.json").size(), 2002u);  // the twins share a key

  // Cleared so that the last check sees only the reports of the second run.
  progress.clear();
  auto [again, again_served] = backup(no_mov);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->saved, 0u);
  // The 2003 saved files are known from the index and the .mov is refused again, which makes 2004.
  // With nothing left to send, no progress is reported.
  EXPECT_EQ(again->skipped, 2004u);
  EXPECT_TRUE(progress.empty());
}

TEST_F(BackupFixture, DoneAtOnceAndRefusedRounds) {
  // Nothing has been written to `photos` in this test, so the sender has no items to offer.
  auto [empty, empty_served] = backup(allow_all);
  ASSERT_TRUE(empty);
  const std::string id = identity::encode_device_id(phone.device_id);
  // The folder name holds the first five characters of the id text and the seventh; the sixth is
  // left out.
  EXPECT_EQ(*empty,
            (BackupResult{0, 0, 0, 0, (root / ("Phone (" + id.substr(0, 5) + id.substr(6, 1) + ")")).string()}));
  // A run that saves nothing leaves no index file behind.
  EXPECT_FALSE(fs::exists(fs::path(empty->folder) / ".vhb-backup-index.json"));

  // A round of 1001 items, written by hand past the sender's own limit.
  auto pair = session::test::stream_pair();
  auto result = testing::block_on_real(
      ioc,
      [](session::SessionStream sa, session::SessionStream sb, identity::DeviceInfo peer, fs::path root,
         BackupContext ctx) -> rt::Task<std::pair<std::string, std::string>> {
        auto serving =
            rt::spawn(co_await boost::asio::this_coro::executor, serve_photo_backup(std::move(sb), peer, root, ctx));
        BackupHave have;
        for (int i = 0; i < 1001; ++i) have.items.push_back(item(fmt::format("{}.jpg", i), 1));
        (void)co_await sa.send(protocol::MessageType::BackupHave, have);
        // The receiver answers with an error in place of the wanted keys, so this read fails and
        // its error text is what the sender learns.
        auto answer = co_await sa.recv<BackupWant>(protocol::MessageType::BackupWant);
        auto served = co_await serving.join();
        co_return std::pair{answer ? std::string("wanted") : answer.error().display(), served->error().display()};
      }(std::move(pair.a), std::move(pair.b), phone, root, BackupContext{pool, allow_all}));
  // The two sides end with different texts: the sender sees the error sent over the stream, the
  // receiver's caller gets its own shorter one.
  EXPECT_EQ(result.first, "peer error BadRequest: too many items in one round");
  EXPECT_EQ(result.second, "round too large");
}

// The receiver against a sender that strays from the exchange, driven
// message by message over a real session stream: what the receive ends with,
// what the sender reads back, and what it kept.
TEST_F(BackupFixture, ASenderThatStraysIsAnsweredAndKeepsTheIndexSound) {
  using protocol::MessageType;
  using Script = std::vector<std::pair<MessageType, std::vector<std::uint8_t>>>;
  // Encodes the offer directly, so a script can hold items that the real sender might leave out.
  const auto have = [](std::vector<BackupItem> items) {
    return std::pair{MessageType::BackupHave, codec::to_cbor(BackupHave{std::move(items)})};
  };
  // Name and content are given apart from the offered item, so a script can announce one thing and
  // send another. Size, time and key come from the offer: "abcdef" sent for `photo` still
  // announces 3 bytes.
  const auto blob = [](const BackupItem& offered, std::string name, std::string content) {
    Script out;
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    crypto::Blake3 hasher;
    hasher.update(std::span<const std::uint8_t>(bytes));
    // The digest is that of the bytes really sent, so a script never fails for a wrong hash but
    // for the fault it is meant to show.
    const auto digest = hasher.finalize();
    out.emplace_back(MessageType::BlobStart,
                     codec::to_cbor(BlobStart{std::move(name), offered.size, offered.modified, offered.key}));
    out.emplace_back(MessageType::BlobData, encode_blob_data(bytes));
    BlobEnd end;
    end.hash.assign(digest.begin(), digest.end());
    out.emplace_back(MessageType::BlobEnd, codec::to_cbor(end));
    return out;
  };
  const auto done = std::pair{MessageType::BackupDone, std::vector<std::uint8_t>{0xF6}};
  const BackupItem photo = item("IMG_1.jpg", 1'700'000'000, 3);
  const BackupItem other = item("IMG_2.jpg", 1'700'000'000, 3);
  // One byte past the largest size; only the offer is made, no such content is sent.
  const BackupItem too_big = item("huge.mov", 1'700'000'000, kMaxBlobSize + 1);
  const auto join = [](std::initializer_list<Script> parts) {
    Script out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    // Messages in sending order, each a type and its encoded payload.
    Script sent;
    std::string result;
    // What the sender read, one word or error each: a receiver that stops
    // without a word leaves its stream unended.
    std::string replies;
    std::vector<std::string> kept;  // files in the device's folder, by name
    bool damaged_index = false;
  };
  // The number in "want(1)" counts the keys asked for. In the case with four offers, "..",
  // "a:b.jpg" and the oversized file are dropped and only `photo` is left. The two "unexpected
  // file" cases differ in what is wrong: first an item that was not offered, then the offered key
  // under another name.
  const std::vector<Case> cases = {
      {"as offered",
       join({{have({photo})}, blob(photo, photo.name, "abc"), {done}}),
       "saved 1",
       "want(1) ack end",
       {"IMG_1.jpg"}},
      {"a file it was not asked for",
       join({{have({photo})}, blob(other, other.name, "abc")}),
       "unexpected file",
       "want(1) peer error BadRequest: unexpected file",
       {}},
      {"the stream ends before the file",
       {have({photo})},
       "session closed: backup ended mid-file",
       "want(1) stream truncated before authenticated end",
       {}},
      {"names no file may have, and one past the size limit, are not asked for",
       join(
           {{have({item("..", 1, 3), item("a:b.jpg", 1, 3), too_big, photo})}, blob(photo, photo.name, "abc"), {done}}),
       "saved 1",
       "want(1) ack end",
       {"IMG_1.jpg"}},
      {"a wanted item under a name no file may have",
       join({{have({photo})}, blob(photo, "..", "abc")}),
       "unexpected file",
       "want(1) peer error BadRequest: unexpected file",
       {}},
      {"more bytes than it offered",
       join({{have({photo})}, blob(photo, photo.name, "abcdef")}),
       "more data than announced",
       "want(1) stream truncated before authenticated end",
       {}},
      {"a damaged index is read as empty and written anew",
       join({{have({photo})}, blob(photo, photo.name, "abc"), {done}}),
       "saved 1",
       "want(1) ack end",
       {"IMG_1.jpg"},
       true},
      {"a file between rounds",
       blob(photo, photo.name, "abc"),
       "unexpected BlobStart",
       "peer error BadRequest: unexpected BlobStart",
       {}},
  };
  const fs::path folder = root / backup_folder_name(phone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a backup folder, so files and index entries of the case before
    // cannot count for it. The damaged index has to be written after this, or it would be removed
    // too.
    fs::remove_all(root);
    if (c.damaged_index) write_text(folder / std::string(kBackupIndexFile), "[\"0123\", not json");
    auto pair = session::test::stream_pair();
    const auto [result, replies] = testing::block_on_real(
        ioc,
        [](session::SessionStream sa, session::SessionStream sb, identity::DeviceInfo peer, fs::path root,
           Script script, BackupContext ctx) -> rt::Task<std::pair<std::string, std::string>> {
          auto serving =
              rt::spawn(co_await boost::asio::this_coro::executor, serve_photo_backup(std::move(sb), peer, root, ctx));
          // Send results are ignored because a receiver that has already stopped may make the
          // later sends fail; the replies and the receiver's result tell what happened.
          for (auto& [ty, p] : script) (void)co_await sa.writer().send_payload(ty, p);
          (void)co_await sa.finish();
          // The receiver is joined before its replies are read, so the loop below sees all it sent
          // and then how its stream ended.
          auto served = co_await serving.join();
          std::string read;
          for (;;) {
            auto next = co_await sa.recv_envelope();
            if (!read.empty()) read += " ";
            // Three outcomes end up in the text: an error is noted and stops the loop, an empty
            // value means the stream was properly ended, and a message adds one word. A good run
            // reads "want(1) ack end".
            if (!next) {
              read += next.error().display();
              break;
            }
            if (!*next) {
              read += "end";
              break;
            }
            if ((*next)->ty == protocol::MessageType::BackupWant) {
              read += fmt::format("want({})", codec::from_cbor<BackupWant>((*next)->p)->keys.size());
            } else {
              read += (*next)->ty == protocol::MessageType::Ack ? "ack" : "another message";
            }
          }
          co_return std::pair{*served ? fmt::format("saved {}", (*served)->saved) : served->error().display(), read};
        }(std::move(pair.a), std::move(pair.b), phone, root, c.sent, BackupContext{pool, allow_all}));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(replies, c.replies);
    std::vector<std::string> kept;
    // A receiver that refuses early may not have made the folder at all.
    if (fs::exists(folder)) {
      // Only the index is left out, so a partial or staging file that a stopped receive left
      // behind would show up here and fail the case.
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != kBackupIndexFile)
          kept.push_back(e.path().filename().string());
    }
    // The order of a directory walk is not fixed; comparing lists works because no case expects
    // more than one file.
    EXPECT_EQ(kept, c.kept);
    // The index names what was kept, and only that, whatever came before.
    const auto index = load_backup_index(folder / std::string(kBackupIndexFile));
    // Together with the next line this pins the index down: one entry, and it is the photo's key.
    // After the damaged index, the "0123" from the broken text must not be among the entries.
    EXPECT_EQ(index.size(), c.kept.size());
    if (!c.kept.empty()) EXPECT_EQ(index.count(photo.key), 1u);
  }
}

}  // namespace
}  // namespace vhb::sync
