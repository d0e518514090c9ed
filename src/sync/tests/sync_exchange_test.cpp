/*
 * Runs whole folder syncs between two devices in one process, over connected session streams and
 * real temporary folders. Side a starts each sync and side b answers from its registered folders;
 * both return statistics that are compared as text. Repeated calls in one test are further rounds
 * on the same folders and state, which is how deletions are told from files that never existed.
 * Other tests feed hand-made messages to receive_plan_files to see what is in place after a
 * failure, and one lets two devices sync with the same folder at once.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "codec/api.hpp"
#include "crypto/blake3.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/file_helpers.hpp"
#include "sync/sync_registry.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "identity/tests/device_ids.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using protocol::MessageType;
using session::ExtendedResult;
using namespace test;

// Changes only the modification time, which decides between two conflicting versions.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Side a's folder and side b's, each device with its own state folder.
struct ExchangeFixture : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  testing::TempDir tmp;
  // Both paths are built from tmp, so tmp has to be declared before them.
  fs::path a = tmp / "a", b = tmp / "b";
  const identity::DeviceId id_a = testing::filled_device_id(0xA), id_b = testing::filled_device_id(0xB);
  // A check returns nothing to accept a name, or the text of the refusal. These accept every name
  // until a test swaps one.
  NameCheck check_a = [](std::string_view) { return std::optional<std::string>(); };
  NameCheck check_b = check_a;
  std::uint64_t limit_b = kMaxBlobSize;

  void SetUp() override {
    fs::create_directories(a);
    fs::create_directories(b);
    // Only side b needs a registry entry, since it has to look the folder up by name. Side a
    // passes its folder straight to the call.
    ASSERT_TRUE(save_sync_folders(tmp / "state-b", {{"Docs", b}}));
  }
  void TearDown() override { pool.join(); }

  SyncContext context(const fs::path& state, NameCheck check, std::uint64_t limit = kMaxBlobSize) {
    return SyncContext{{pool, std::move(check), limit}, state};
  }

  // Returns side a's result first and side b's second. Each side is given the other's device id
  // and keeps its own state folder.
  std::pair<ExtendedResult<SyncStats>, ExtendedResult<SyncStats>> sync(std::string folder = "Docs") {
    auto pair = session::test::stream_pair();
    return testing::block_on_real(
        ioc,
        [](session::SessionStream sa, session::SessionStream sb, identity::DeviceId id_a, identity::DeviceId id_b,
           plus::SyncFolder folder, SyncContext ca,
           SyncContext cb) -> rt::Task<std::pair<ExtendedResult<SyncStats>, ExtendedResult<SyncStats>>> {
          // The answering side must already be running as a task, because the starting side is
          // awaited in this coroutine and needs its replies.
          auto responder =
              rt::spawn(co_await boost::asio::this_coro::executor, serve_folder_sync(std::move(sb), id_a, cb));
          auto initiating = sync_folder_on_stream(std::move(sa), id_b, folder, ca);
          auto ours = co_await std::move(initiating);
          auto theirs = co_await responder.join();
          co_return std::pair{std::move(ours), std::move(*theirs)};
        }(std::move(pair.a), std::move(pair.b), id_a, id_b, plus::SyncFolder{std::move(folder), a},
                           context(tmp / "state-a", check_a), context(tmp / "state-b", check_b, limit_b)));
  }

  // A failure shows as its error text, a success as a line that starts with "sent". It is static
  // so that coroutine lambdas without captures can call it.
  static std::string shown(const ExtendedResult<SyncStats>& r) {
    if (!r) return r.error().display();
    std::string conflicts;
    // Each name brings its own leading space, as does the " none" used when there are no
    // conflicts.
    for (const auto& c : r->conflicts) conflicts += " " + c;
    return fmt::format("sent {} received {} deleted {} bytes {} conflicts{}", r->sent, r->received, r->deleted,
                       r->bytes, conflicts.empty() ? " none" : conflicts);
  }
  // Lists the kept old copies as "path=content". The first 18 characters of each relative path are
  // cut off so that the file's own path remains, for example both/same.txt=same; if that leading
  // part changes length, the expectations below break. Sorting is needed because directory
  // iteration has no fixed order.
  std::vector<std::string> versions(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root / ".vhb-versions")) return out;
    for (const auto& e : fs::recursive_directory_iterator(root / ".vhb-versions"))
      if (e.is_regular_file())
        out.push_back(fs::relative(e.path(), root / ".vhb-versions").string().substr(18) + "=" + read_text(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ExchangeFixture, EditsDeletionsAndConflictsConverge) {
  write_text(a / "only-a.txt", "from a");
  write_text(a / "both" / "same.txt", "same");
  write_text(b / "both" / "same.txt", "same");
  write_text(b / "sub" / "only-b.txt", "from b!");
  write_text(a / "gone-on-b.txt", "keep?");
  write_text(b / "gone-on-b.txt", "keep?");
  write_text(a / "conflict.txt", "a version");
  write_text(b / "conflict.txt", "b version");
  // Side b's version is 100 seconds newer, so it wins on both sides.
  set_mtime(a / "conflict.txt", 1'700'000'000);
  set_mtime(b / "conflict.txt", 1'700'000'100);
  auto [first_a, first_b] = sync();
  // Both sides count the bytes of both directions: 6 for "from a", 7 for "from b!" and 9 for "b
  // version" make 22. Files that are equal on both sides are not sent.
  EXPECT_EQ(shown(first_a), "sent 1 received 2 deleted 0 bytes 22 conflicts conflict.txt");
  EXPECT_EQ(shown(first_b), "sent 2 received 1 deleted 0 bytes 22 conflicts conflict.txt");
  for (const auto& root : {a, b}) {
    EXPECT_EQ(read_text(root / "only-a.txt"), "from a");
    EXPECT_EQ(read_text(root / "sub" / "only-b.txt"), "from b!");
    EXPECT_EQ(read_text(root / "conflict.txt"), "b version");
  }
  // Only side a had content replaced, so only side a keeps an old copy.
  EXPECT_EQ(versions(a), std::vector<std::string>{"conflict.txt=a version"});
  struct stat st {};
  ::stat((a / "only-a.txt").c_str(), &st);
  const auto a_time = st.st_mtim.tv_sec;
  ::stat((b / "only-a.txt").c_str(), &st);
  // The copy on b carries the time of the original on a, not the time of its arrival.
  EXPECT_EQ(st.st_mtim.tv_sec, a_time);

  // With nothing changed, a further round must move nothing; the settled conflict does not come up
  // again.
  auto [again_a, again_b] = sync();
  EXPECT_EQ(shown(again_a), "sent 0 received 0 deleted 0 bytes 0 conflicts none");
  EXPECT_EQ(shown(again_b), "sent 0 received 0 deleted 0 bytes 0 conflicts none");

  // An edit on a, a deletion on b, a deletion on a.
  write_text(a / "both" / "same.txt", "edited on a");
  // This file was the same on both sides after the first round, so its absence now means a
  // deletion and a must not send it back.
  fs::remove(b / "gone-on-b.txt");
  fs::remove(a / "sub" / "only-b.txt");
  auto [third_a, third_b] = sync();
  // Each side counts the round's deletions on both devices.
  EXPECT_EQ(shown(third_a), "sent 1 received 0 deleted 2 bytes 11 conflicts none");
  EXPECT_EQ(shown(third_b), "sent 0 received 1 deleted 2 bytes 11 conflicts none");
  EXPECT_EQ(read_text(b / "both" / "same.txt"), "edited on a");
  EXPECT_FALSE(fs::exists(a / "gone-on-b.txt"));
  EXPECT_FALSE(fs::exists(b / "sub" / "only-b.txt"));
  // A file deleted by the sync moves to the versions area, next to the copy kept from the conflict
  // in round one.
  EXPECT_EQ(versions(a), (std::vector<std::string>{"conflict.txt=a version", "gone-on-b.txt=keep?"}));
  // Replacing a file keeps the old copy in the same way as deleting it does.
  EXPECT_EQ(versions(b), (std::vector<std::string>{"both/same.txt=same", "sub/only-b.txt=from b!"}));

  // A deletion on one side only: the other side deletes, and both say so.
  fs::remove(a / "only-a.txt");
  auto [fourth_a, fourth_b] = sync();
  EXPECT_EQ(shown(fourth_a), "sent 0 received 0 deleted 1 bytes 0 conflicts none");
  EXPECT_EQ(shown(fourth_b), "sent 0 received 0 deleted 1 bytes 0 conflicts none");
  EXPECT_FALSE(fs::exists(b / "only-a.txt"));
  // The same in the other direction: b deletes and a has to follow.
  fs::remove(b / "both" / "same.txt");
  auto [fifth_a, fifth_b] = sync();
  EXPECT_EQ(shown(fifth_a), "sent 0 received 0 deleted 1 bytes 0 conflicts none");
  EXPECT_EQ(shown(fifth_b), "sent 0 received 0 deleted 1 bytes 0 conflicts none");
  EXPECT_FALSE(fs::exists(a / "both" / "same.txt"));

  auto [last_a, last_b] = sync();
  EXPECT_EQ(shown(last_a), "sent 0 received 0 deleted 0 bytes 0 conflicts none");
}

TEST_F(ExchangeFixture, RefusalsOnEitherSide) {
  // Side b has registered only "Docs". The starting side gets the detailed reason, the answering
  // side just the name.
  auto [unknown_a, unknown_b] = sync("Photos");
  EXPECT_EQ(shown(unknown_a), "not available on that device: no sync folder named \"Photos\" on this device");
  EXPECT_EQ(shown(unknown_b), "not available on that device: Photos");

  // Two names that differ only in case cannot both exist on some file systems, so the whole plan
  // is refused by a and b is told. The check below that Notes.txt is absent from b needs a file
  // system that tells the two names apart.
  write_text(a / "Notes.txt", "a");
  write_text(b / "notes.txt", "b");
  auto [case_a, case_b] = sync();
  EXPECT_EQ(shown(case_a),
            "peer sent an invalid sync plan: cannot sync Notes.txt / notes.txt (differ only in upper/lower case)");
  EXPECT_EQ(shown(case_b), "peer error BadRequest: invalid plan");
  EXPECT_FALSE(fs::exists(b / "Notes.txt"));
  // Both files go, or the clash would also stop the rounds that follow.
  fs::remove(b / "notes.txt");
  fs::remove(a / "Notes.txt");

  const NameCheck no_exe = [](std::string_view name) -> std::optional<std::string> {
    if (name.ends_with(".exe")) return std::string(name) + ": .exe files are blocked by your organisation";
    return std::nullopt;
  };
  // The receiving side checks the names. The reason is shown on b, while a learns only that the
  // other device declined.
  check_b = no_exe;
  write_text(a / "tool.exe", "mz");
  auto [to_b, at_b] = sync();
  EXPECT_EQ(shown(to_b), "declined on the other device");
  EXPECT_EQ(shown(at_b), "tool.exe: .exe files are blocked by your organisation");
  EXPECT_FALSE(fs::exists(b / "tool.exe"));
  fs::remove(a / "tool.exe");

  // The order matters: check_a still accepts every name here, so b gets that check back before a
  // takes over the strict one.
  check_b = check_a;
  check_a = no_exe;
  write_text(b / "setup.exe", "mz");
  auto [at_a, from_b] = sync();
  EXPECT_EQ(shown(at_a), "setup.exe: .exe files are blocked by your organisation");
  // Side b is already sending when the refusal comes: it fails on the refusal or on the stream that went.
  EXPECT_FALSE(from_b);
  EXPECT_FALSE(fs::exists(a / "setup.exe"));
}

// Received files are flushed while later ones arrive but put in place in
// plan order: when one fails, those before it are in place (their old copies
// kept) and none after it, with no staging or partial file left.
TEST_F(ExchangeFixture, ReceivedFilesArePlacedInPlanOrderUpToTheFirstFailure) {
  struct Case {
    std::size_t files;
    std::optional<std::size_t> bad;  // the file whose end carries a wrong hash
  };
  // With file 29 of 40 bad, files 0 to 28 are new and the other 11 stay old. The two short cases
  // put the bad file first, so nothing is placed, and last, so four are.
  for (const Case c : {Case{40, std::nullopt}, Case{40, 29}, Case{5, 0}, Case{5, 4}}) {
    SCOPED_TRACE(fmt::format("{} files, bad {}", c.files, c.bad ? std::to_string(*c.bad) : "none"));
    // Clears the versions area of the previous case too, or the count of kept copies would be
    // wrong.
    fs::remove_all(b);
    std::vector<std::string> names;
    Manifest expected;
    std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages;
    for (std::size_t i = 0; i < c.files; ++i) {
      // The index is padded to three digits, so name order and plan order are the same.
      const std::string name = fmt::format("d/f{:03}.txt", i);
      const std::string text = "new " + name;
      write_text(b / name, "old " + name);
      crypto::Blake3 hasher;
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      hasher.update(std::span<const std::uint8_t>(bytes));
      const auto digest = hasher.finalize();
      names.push_back(name);
      // The plan holds the first 16 bytes of the hash in hex, while the end message carries all
      // 32.
      expected[name] =
          SyncEntry{bytes.size(), 1'700'000'000, hex_encode_16(std::span<const std::uint8_t, 16>(digest.data(), 16))};
      BlobEnd end;
      end.hash.assign(digest.begin(), digest.end());
      // Content and plan still agree, so only the transfer's own verification can fail. An empty
      // optional equals no index, so nothing is damaged when bad is none.
      if (c.bad == i) end.hash[0] ^= 1;
      messages.emplace_back(MessageType::BlobStart,
                            codec::to_cbor(BlobStart{name, bytes.size(), 1'700'000'000, expected[name].hash}));
      messages.emplace_back(MessageType::BlobData, encode_blob_data(bytes));
      messages.emplace_back(MessageType::BlobEnd, codec::to_cbor(end));
    }
    auto pair = session::test::stream_pair();
    SyncStats stats;
    const auto received = testing::block_on_real(
        ioc,
        [](session::SessionStream sa, session::SessionStream sb, fs::path root, std::vector<std::string> names,
           Manifest expected, std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages, SyncStats* stats,
           SyncContext ctx) -> rt::Task<ExtendedResult<void>> {
          // Everything is in the stream before the receiver starts. Files after the bad one
          // therefore arrive complete and correct, and still must not be put in place.
          for (auto& [ty, p] : messages) (void)co_await sa.writer().send_payload(ty, p);
          (void)co_await sa.finish();
          // The counters are passed in from outside because they have to be readable after a
          // failed receive as well.
          auto receiving = receive_plan_files(sb, root, names, expected, "20260101-000000", *stats, ctx);
          co_return co_await std::move(receiving);
        }(std::move(pair.a), std::move(pair.b), b, names, expected, std::move(messages), &stats,
                            context(tmp / "state-b", check_b)));
    // Files are numbered from 0, so the index of the bad one is also the number placed before it.
    const std::size_t placed = c.bad.value_or(c.files);
    if (c.bad) {
      ASSERT_FALSE(received);
      EXPECT_EQ(received.error().display(), names[*c.bad] + " failed verification");
    } else {
      ASSERT_TRUE(received) << received.error().display();
    }
    EXPECT_EQ(stats.received, placed);
    for (std::size_t i = 0; i < c.files; ++i)
      EXPECT_EQ(read_text(b / names[i]), (i < placed ? "new " : "old ") + names[i]) << names[i];
    EXPECT_EQ(names_in(b / "d").size(), c.files) << "a staging or partial file is left";
    // Each placed file replaced exactly one old file, so there must be as many kept copies as
    // placed files.
    std::size_t kept = 0;
    if (fs::exists(b / ".vhb-versions"))
      for (const auto& e : fs::recursive_directory_iterator(b / ".vhb-versions")) kept += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(kept, placed);
  }
}

// The receiver against a sender that strays from the plan, driven message by
// message over a real session stream: what the receive ends with, what the
// sender reads back, and what is in place after it.
TEST_F(ExchangeFixture, ASenderThatStraysFromThePlanIsAnsweredAndNothingItSentIsKept) {
  struct Blob {
    std::string name;
    std::string content;
  };
  const auto digest_of = [](std::string_view text) {
    crypto::Blake3 hasher;
    hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return hasher.finalize();
  };
  const auto hash16 = [&](std::string_view text) {
    const auto d = digest_of(text);
    return hex_encode_16(std::span<const std::uint8_t, 16>(d.data(), 16));
  };
  // One row gives what is sent, how both ends see the outcome and which files hold new content
  // afterwards.
  struct Case {
    const char* name;
    std::vector<Blob> sent;
    std::string result;
    std::string reply;                  // what the sender reads: "end", or the receiver's error
    std::vector<std::string> in_place;  // files of the plan now there, with the new content
    bool link_d_outside;                // "d" a link out of the folder by the time its file comes
  };
  // A file that breaks the plan is answered with an error, whereas wrong content or a missing file
  // only ends the stream. Files placed before the failure stay: when d/a.txt comes twice, the
  // first copy is kept and the second refused, because each path is expected once.
  const std::vector<Case> cases = {
      {"as planned", {{"d/a.txt", "new a"}, {"b.txt", "new b"}}, "ok", "end", {"d/a.txt", "b.txt"}, false},
      {"a file the plan does not have",
       {{"c.txt", "new c"}},
       "unexpected file c.txt",
       "peer error BadRequest: unexpected file",
       {},
       false},
      {"a file of the manifest the receiver did not ask for",
       {{"kept.txt", "new kept"}},
       "unexpected file kept.txt",
       "peer error BadRequest: unexpected file",
       {},
       false},
      {"a path that turned unsafe before it arrived",
       {{"d/a.txt", "new a"}},
       "unsafe path d/a.txt",
       "peer error BadRequest: unsafe path",
       {},
       true},
      {"content that is not the plan's", {{"d/a.txt", "other a"}}, "d/a.txt changed during sync", "end", {}, false},
      {"the second file is never sent",
       {{"d/a.txt", "new a"}},
       "session closed: sync ended mid-transfer",
       "end",
       {"d/a.txt"},
       false},
      {"the same path twice",
       {{"d/a.txt", "new a"}, {"d/a.txt", "new a"}},
       "unexpected file d/a.txt",
       "peer error BadRequest: unexpected file",
       {"d/a.txt"},
       false},
  };
  const std::vector<std::string> names = {"d/a.txt", "b.txt"};
  Manifest expected;
  // The fifth character from the end is the letter before ".txt", so d/a.txt gets "new a" and
  // b.txt gets "new b", 5 bytes each.
  for (const auto& n : names) expected[n] = SyncEntry{5, 1'700'000'000, hash16("new " + n.substr(n.size() - 5, 1))};
  // In the manifest but not among the names asked for, so being known to the plan is not enough
  // for a file to be accepted.
  expected["kept.txt"] = SyncEntry{8, 1'700'000'000, hash16("new kept")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(b);
    for (const auto& n : names) write_text(b / n, "old");
    // The names were already accepted by the time the receive starts, so the link is caught only
    // if the path is checked again when its file arrives.
    if (c.link_d_outside) {
      fs::remove_all(b / "d");
      fs::create_directories(tmp / "outside");
      fs::create_symlink(tmp / "outside", b / "d");
    }
    std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages;
    for (const auto& blob : c.sent) {
      const std::vector<std::uint8_t> bytes(blob.content.begin(), blob.content.end());
      const auto digest = digest_of(blob.content);
      // The start describes its own content correctly. "other a" thus passes as a transfer and
      // fails only against the plan's hash.
      messages.emplace_back(MessageType::BlobStart,
                            codec::to_cbor(BlobStart{blob.name, bytes.size(), 1'700'000'000, hash16(blob.content)}));
      messages.emplace_back(MessageType::BlobData, encode_blob_data(bytes));
      BlobEnd end;
      end.hash.assign(digest.begin(), digest.end());
      messages.emplace_back(MessageType::BlobEnd, codec::to_cbor(end));
    }
    auto pair = session::test::stream_pair();
    SyncStats stats;
    const auto [result, reply] = testing::block_on_real(
        ioc,
        [](session::SessionStream sa, session::SessionStream sb, fs::path root, std::vector<std::string> names,
           Manifest expected, std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages, SyncStats* stats,
           SyncContext ctx) -> rt::Task<std::pair<std::string, std::string>> {
          for (auto& [ty, p] : messages) (void)co_await sa.writer().send_payload(ty, p);
          (void)co_await sa.finish();
          auto receiving = receive_plan_files(sb, root, names, expected, "20260101-000000", *stats, ctx);
          // The receiver's side is finished next, so that the read after it returns even when no
          // error was sent. The sender has closed only its own direction and can still read.
          auto received = co_await std::move(receiving);
          (void)co_await sb.finish();
          // An error message comes back as a failed read, and a stream that just ends as an empty
          // result, shown as "end".
          auto answer = co_await sa.recv_envelope();
          co_return std::pair{received ? std::string("ok") : received.error().display(), !answer
                                                                                             ? answer.error().display()
                                                                                         : *answer ? "a message"
                                                                                                   : "end"};
        }(std::move(pair.a), std::move(pair.b), b, names, expected, std::move(messages), &stats,
                            context(tmp / "state-b", check_b)));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(stats.received, c.in_place.size());
    for (const auto& n : names) {
      // Through the link this path would lead to the outside folder, which is checked separately
      // below.
      if (c.link_d_outside && n.starts_with("d/")) continue;
      const bool placed = std::find(c.in_place.begin(), c.in_place.end(), n) != c.in_place.end();
      EXPECT_EQ(read_text(b / n), placed ? "new " + n.substr(n.size() - 5, 1) : "old") << n;
    }
    EXPECT_FALSE(fs::exists(b / "c.txt"));
    EXPECT_FALSE(fs::exists(b / "kept.txt"));
    if (c.link_d_outside) EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    // Removed so that the next case starts without it; this does nothing where the folder was
    // never made.
    fs::remove_all(tmp / "outside");
  }
}

TEST_F(ExchangeFixture, TheReceiveLimitIsTheOrganisations) {
  write_text(a / "big.txt", "12345");
  // The file has 5 bytes and side b accepts 4. The limit belongs to the receiving side, and the
  // sender's sync fails with it.
  limit_b = 4;
  auto [ours, theirs] = sync();
  EXPECT_EQ(shown(theirs), "big.txt is larger than allowed");
  EXPECT_FALSE(ours);
  EXPECT_FALSE(fs::exists(b / "big.txt"));
}

// One folder synced with two devices at once, both sending the same new
// path: the receives take turns, so one copy is in place and the other
// intact in the versions area.
TEST_F(ExchangeFixture, TwoDevicesSendingOnePathAtOnce) {
  const fs::path c = tmp / "c";
  // At 300,000 bytes each file is larger than one chunk of 262,144, so the two transfers have room
  // to overlap. The different letters show whose copy ended up where.
  write_text(a / "new.txt", std::string(300'000, 'a'));
  write_text(c / "new.txt", std::string(300'000, 'c'));
  auto pa = session::test::stream_pair();
  auto pc = session::test::stream_pair();
  const auto id_c = testing::filled_device_id(0xC);
  auto results = testing::block_on_real(
      ioc,
      [](session::SessionStream a1, session::SessionStream b1, session::SessionStream c1, session::SessionStream b2,
         identity::DeviceId id_a, identity::DeviceId id_b, identity::DeviceId id_c, fs::path a, fs::path c,
         SyncContext ca, SyncContext cc, SyncContext cb) -> rt::Task<std::vector<std::string>> {
        const auto ex = co_await boost::asio::this_coro::executor;
        // Both answering tasks share b's folder and state, while a and c have a state folder of
        // their own.
        auto from_a = rt::spawn(ex, serve_folder_sync(std::move(b1), id_a, cb));
        auto from_c = rt::spawn(ex, serve_folder_sync(std::move(b2), id_c, cb));
        auto by_a = rt::spawn(ex, sync_folder_on_stream(std::move(a1), id_b, plus::SyncFolder{"Docs", a}, ca));
        auto by_c = rt::spawn(ex, sync_folder_on_stream(std::move(c1), id_b, plus::SyncFolder{"Docs", c}, cc));
        std::vector<std::string> out;
        // The results are collected in a fixed order, but who finished first is left open.
        for (auto* h : {&from_a, &from_c, &by_a, &by_c}) {
          auto r = co_await h->join();
          out.push_back(shown(*r));
        }
        co_return out;
      }(std::move(pa.a), std::move(pa.b), std::move(pc.a), std::move(pc.b), id_a, id_b, id_c, a, c,
                                                         context(tmp / "state-a", check_a),
                                                         context(tmp / "state-c", check_a),
                                                         context(tmp / "state-b", check_b)));
  for (const auto& r : results) EXPECT_TRUE(r.starts_with("sent")) << r;
  const std::string placed = read_text(b / "new.txt");
  // The file must be one sender's content in full; a mix of both would mean the receives had
  // written over each other.
  ASSERT_TRUE(placed == std::string(300'000, 'a') || placed == std::string(300'000, 'c'));
  const auto kept = versions(b);
  ASSERT_EQ(kept.size(), 1u);
  // Whichever copy came second replaced the first, so the versions area must hold exactly the
  // other one.
  const std::string other = placed[0] == 'a' ? std::string(300'000, 'c') : std::string(300'000, 'a');
  EXPECT_EQ(kept[0], "new.txt=" + other);
  const auto left = names_in(b);
  // The versions area is the one name with ".vhb-" that may remain; any other would be a partial
  // or staging file.
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) {
    return n.find(".vhb-") != std::string::npos && n != ".vhb-versions";
  }));
}

}  // namespace
}  // namespace vhb::sync
