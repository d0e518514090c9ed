// The file browser between two nodes over TCP on loopback, on real folders:
// what a share lets through, listings, served files, and the saving side
// against a peer that lies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/blake3.hpp"
#include "feature/file_browser_client.hpp"
#include "feature/file_browser_records.hpp"
#include "feature/file_browser_service.hpp"
#include "feature/shared_paths.hpp"
#include "node/shared_folders.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"

namespace vhb::node::test::browser {
namespace {

namespace fs = std::filesystem;
using feature::BrowseEntry;
using protocol::Capability;
using protocol::MessageType;

// The temporary stream is closed at the end of its statement, so the content is on the file when
// the function returns and a node can serve it straight away.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order, so they are sorted before a test
  // compares them with a list.
  std::ranges::sort(out);
  return out;
}

TEST(FileBrowserNames, ComponentCheck) {
  // The length limit counts bytes: 255 pass and 256 do not. Control characters are refused in
  // their two-byte UTF-8 form as well: c2 85 is U+0085, inside the C1 range, while c2 a0 is
  // U+00A0, the first code point after it, and passes.
  const struct {
    std::string component;
    bool ok;
  } cases[] = {
      {"report.pdf", true},
      {" ", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},
      {"\xc2\xa0nbsp", true},
      {".hidden", true},
  };
  for (const auto& c : cases) EXPECT_EQ(feature::is_valid_component(c.component), c.ok) << c.component;
}

TEST(FileBrowserNames, CandidateAndTemporaryNames) {
  const struct {
    std::string name;
    std::uint64_t n;
    std::string out;
  } numbered[] = {{"report.pdf", 0, "report.pdf"},     {"report.pdf", 1, "report (1).pdf"},
                  {"report.pdf", 2, "report (2).pdf"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
                  {"README", 1, "README (1)"},         {".profile", 1, ".profile (1)"}};
  // The number goes before the last extension only, so archive.tar.gz becomes "archive.tar
  // (1).gz". A leading dot does not start an extension, which is why .profile gets its number at
  // the end. Zero leaves the name as it is.
  for (const auto& c : numbered) EXPECT_EQ(feature::numbered_name(c.name, c.n), c.out);
  // The last extension gives way to the number as 16 hex digits, so 0xab becomes 00000000000000ab.
  // As report.pdf and report.txt share the stem "report", the number alone keeps their temporary
  // names apart.
  EXPECT_EQ(feature::part_name("report.pdf", 0xab), "report.00000000000000ab.vhb-part");
  EXPECT_EQ(feature::part_name("archive.tar.gz", 1), "archive.tar.0000000000000001.vhb-part");
  EXPECT_EQ(feature::part_name("README", 2), "README.0000000000000002.vhb-part");
}

TEST(FileBrowserNames, ListingOrder) {
  testing::TempDir dir;
  for (const char* f : {"b", "A", "a", "ab", ".hidden", "\xc3\x89t\xc3\xa9", "Z"}) write_file(dir / f, "x");
  fs::create_directories(dir / "zdir");
  fs::create_directories(dir / "Adir");
  fs::create_directories(dir / ".git");
  fs::create_symlink(dir / "missing", dir / "dangling");
  auto listed = feature::list_shared_directory(dir.path());
  ASSERT_TRUE(listed);
  // "A" and "a" lower-case alike: the stable sort keeps the directory's order.
  auto got = names(*listed);
  // Eleven entries were made and eight are listed: .hidden, .git and the link without a target are
  // left out. Folders come first, then files by lower-cased name, so "b" stands before "Z", and
  // the name starting with byte c3 follows the ASCII ones.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), (std::vector<std::string>{"Adir", "zdir"}));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()),
            (std::vector<std::string>{"ab", "b", "Z", "\xc3\x89t\xc3\xa9"}));
  EXPECT_TRUE((got[2] == "A" && got[3] == "a") || (got[2] == "a" && got[3] == "A"));
  EXPECT_TRUE((*listed)[0].dir);
  EXPECT_EQ((*listed)[0].size, 0u);
  // Index 4 is "ab", the first file after the two folders and the pair "A" and "a" whose order is
  // open. Its size is that of the one-byte content.
  EXPECT_EQ((*listed)[4].size, 1u);
  EXPECT_TRUE((*listed)[4].modified.has_value());
  EXPECT_FALSE(feature::list_shared_directory(dir / "b"));
}

// The asking side as the local API runs it: the session first, then the
// exchange; an empty path asks for the roots.
rt::Task<NodeResult<std::vector<BrowseEntry>>> browse_on(std::shared_ptr<Node> node, identity::DeviceId device,
                                                         std::vector<std::string> path) {
  auto connecting = node->connect_for_feature(device, Capability::FileBrowser);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto browsing = path.empty() ? feature::list_remote_roots(std::move(*session))
                               : feature::browse_remote_folder(std::move(*session), std::move(path));
  auto entries = co_await std::move(browsing);
  // A failed connect already gives a NodeError, while the exchange fails with an error of its own
  // kind. Wrapping it lets the caller handle both through one result type.
  if (!entries) co_return NodeError::feature(std::move(entries).error());
  co_return std::move(*entries);
}

rt::Task<NodeResult<fs::path>> fetch_on(std::shared_ptr<Node> node, identity::DeviceId device,
                                        std::vector<std::string> path) {
  auto connecting = node->connect_for_feature(device, Capability::FileBrowser);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto fetching =
      feature::fetch_remote_file(std::move(*session), std::move(path), node->config.download_dir, node->workers);
  auto saved = co_await std::move(fetching);
  if (!saved) co_return NodeError::feature(std::move(saved).error());
  co_return std::move(*saved);
}

// What the asking side saw on a raw stream.
struct Seen {
  // After a request went out, exactly one of error and ended is set, since either one stops the
  // reading. Messages received before that are kept, so a test can tell a refusal from a transfer
  // that broke off.
  std::vector<protocol::Envelope> messages;
  std::string error;
  bool ended = false;
};

class FileBrowser : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    if (HasFatalFailure()) return;
    // b is the side that shares and a the side that asks, so the grant is set on b for a's device
    // id.
    ASSERT_TRUE(
        testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, Capability::FileBrowser, trust::Grant::Allow)));
    share = files.path() / "share";
    write_file(share / "report.pdf", "the report");
    write_file(share / "report.txt", "the report as text");
    write_file(share / "sub" / "inner.txt", "inner");
    write_file(share / ".secret" / "key.txt", "secret");
    write_file(files.path() / "outside" / "private.txt", "private");
    // Three links try the borders of the share: "out" leaves it, "in" stays inside, and "visible"
    // points at a hidden folder under a name that is not hidden. The private file lies next to the
    // share, within reach of a path with "..".
    fs::create_symlink(files.path() / "outside", share / "out");
    fs::create_symlink(share / "sub", share / "in");
    fs::create_symlink(share / ".secret", share / "visible");
    // b's node exists before this is stored, so the tests rely on the shared folders being read
    // later than at the node's creation.
    ASSERT_TRUE(store_shared_folders(b.data_dir(), {{.name = "Docs", .path = share}}));
    downloads = a.node->config.download_dir;
  }

  // Sends one request of any type and payload straight on a stream. Unlike browse and fetch it
  // does not go through the client functions, so paths that the client would turn down itself
  // still reach b.
  Seen raw(MessageType ty, std::vector<std::uint8_t> payload) {
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::FileBrowser));
    if (!session) {
      // A fatal assertion needs a function that returns void, so the failure is recorded and an
      // empty result returned. The caller's own checks then run on no messages and no error.
      ADD_FAILURE() << session.error().display();
      return {};
    }
    return testing::block_on_real(
        ioc, [](session::Session s, MessageType ty, std::vector<std::uint8_t> payload) -> rt::Task<Seen> {
          Seen seen;
          auto stream = co_await session::open_feature_stream(s, Capability::FileBrowser);
          if (!stream) {
            seen.error = "open: " + stream.error().display();
            co_return seen;
          }
          (void)co_await stream->writer().send_payload(ty, std::move(payload));
          for (;;) {
            auto next = co_await stream->recv_envelope();
            if (!next) {
              seen.error = next.error().display();
              co_return seen;
            }
            if (!*next) {
              seen.ended = true;
              co_return seen;
            }
            seen.messages.push_back(std::move(**next));
          }
        }(*session, ty, std::move(payload)));
  }
  Seen raw_path(MessageType ty, std::vector<std::string> path) {
    return raw(ty, session::encode_payload(feature::FbPathRequest{std::move(path)}));
  }

  NodeResult<std::vector<BrowseEntry>> browse(std::vector<std::string> path) {
    return testing::block_on_real(ioc, browse_on(a.node, b.info.device_id, std::move(path)));
  }
  NodeResult<fs::path> fetch(std::vector<std::string> path) {
    return testing::block_on_real(ioc, fetch_on(a.node, b.info.device_id, std::move(path)));
  }

  testing::TempDir files;
  fs::path share;
  fs::path downloads;
};

TEST_F(FileBrowser, RootsListOnlyExistingFolders) {
  ASSERT_TRUE(
      store_shared_folders(b.data_dir(), {{.name = "Docs", .path = share}, {.name = "Sub", .path = share / "sub"}}));
  // The folder goes away after it was stored as "Sub", so its entry is still configured when the
  // roots are asked for. Only the existing folder may be listed.
  fs::remove_all(share / "sub");
  auto roots = browse({});
  ASSERT_TRUE(roots) << roots.error().display();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].name, "Docs");
  EXPECT_TRUE((*roots)[0].dir);
  EXPECT_EQ((*roots)[0].size, 0u);
}

TEST_F(FileBrowser, WhatAShareLetsThrough) {
  std::vector<std::string> deep{"Docs"};
  std::vector<std::string> too_deep{"Docs"};
  fs::path nested = share;
  // "Docs" and 63 times "d" make 64 components, the longest path that is let through. One more "d"
  // makes 65.
  for (int i = 0; i < 63; ++i) {
    deep.push_back("d");
    nested /= "d";
  }
  fs::create_directories(nested);
  too_deep = deep;
  too_deep.push_back("d");
  // The 65th level is really created, so the refusal of the longer path comes from the limit and
  // not from a missing folder. It is also the single "d" that the listing at 64 components shows.
  fs::create_directories(nested / "d");
  // A listing may name what cannot be opened: "out" and "visible" appear among the folders of the
  // share, yet both are refused when asked for. The hidden folder does not appear at all.
  const struct {
    const char* name;
    std::vector<std::string> path;
    std::optional<std::vector<std::string>> listed;  // none: refused
  } cases[] = {
      {"the folder itself",
       {"Docs"},
       std::vector<std::string>{"d", "in", "out", "sub", "visible", "report.pdf", "report.txt"}},
      {"a link inside is followed", {"Docs", "in"}, std::vector<std::string>{"inner.txt"}},
      {"64 components", deep, std::vector<std::string>{"d"}},
      {"another letter case", {"docs"}, std::nullopt},
      {"a link out of the share", {"Docs", "out"}, std::nullopt},
      {"a link into a hidden folder", {"Docs", "visible"}, std::nullopt},
      {"a hidden folder", {"Docs", ".secret"}, std::nullopt},
      {"dot dot", {"Docs", "..", "outside"}, std::nullopt},
      {"a 256-byte name", {"Docs", std::string(256, 'a')}, std::nullopt},
      {"an empty name", {"Docs", ""}, std::nullopt},
      {"a separator", {"Docs", "sub/inner.txt"}, std::nullopt},
      {"65 components", too_deep, std::nullopt},
      {"missing", {"Docs", "nothing"}, std::nullopt},
      {"no component", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto seen = raw_path(MessageType::FbList, c.path);
    if (c.listed) {
      ASSERT_EQ(seen.messages.size(), 1u) << c.name << " " << seen.error;
      auto entries = session::decode_payload<feature::FbEntries>(seen.messages[0].p);
      ASSERT_TRUE(entries) << c.name;
      EXPECT_EQ(names(entries->entries), *c.listed) << c.name;
      EXPECT_TRUE(seen.ended) << c.name;
    } else {
      EXPECT_TRUE(seen.messages.empty()) << c.name;
      // Every refused path gets the same text, whether it is missing, hidden, malformed or outside
      // the share, so the asking side cannot learn from the answer what exists there.
      EXPECT_EQ(seen.error, "peer error BadRequest: no such shared folder") << c.name;
      // The same path is also asked for as a file, so the fetching request has to keep the same
      // borders as the listing one.
      auto file = raw_path(MessageType::FbFetch, c.path);
      EXPECT_TRUE(file.messages.empty()) << c.name;
      EXPECT_EQ(file.error, "peer error BadRequest: no such shared file") << c.name;
    }
  }
  auto events = b.node->subscribe();
  auto refused = browse({"Docs", "out"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no such shared folder");
  std::optional<NodeEvent::FeatureRefused> refusal;
  testing::run_until_real(ioc, [&] {
    for (auto& e : drain(events)) {
      if (auto* r = std::get_if<NodeEvent::FeatureRefused>(&e.value)) refusal = *r;
    }
    return refusal.has_value();
  });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->feature, "file_browser");
  // The device that refuses is told the actual reason in its own event, while the peer only heard
  // "no such shared folder".
  EXPECT_EQ(refusal->reason, "path outside shared folders");
  EXPECT_EQ(refusal->from, a.info.device_id);
}

TEST_F(FileBrowser, ABigFolderListsTenThousandSorted) {
  const fs::path big = share / "big";
  fs::create_directories(big);
  // The temporary stream creates an empty file and closes it at once, so no more than one of the
  // 12,000 files is open at a time.
  for (int i = 0; i < 12'000; ++i) std::ofstream(big / ("f" + std::to_string(i)));
  auto listed = browse({"Docs", "big"});
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 10'000u);
  EXPECT_TRUE(std::ranges::is_sorted(*listed, feature::compare_browse_entries));
  // A file the cut-off listing left out is still fetched.
  std::string unlisted;
  // Which names the cut drops is not fixed here, so the test looks for the first one that is not
  // listed. With 12,000 files and 10,000 entries there are 2,000 to find.
  for (int i = 0; i < 12'000 && unlisted.empty(); ++i) {
    const std::string name = "f" + std::to_string(i);
    if (std::ranges::none_of(*listed, [&](const BrowseEntry& e) { return e.name == name; })) unlisted = name;
  }
  ASSERT_FALSE(unlisted.empty());
  auto fetched = fetch({"Docs", "big", unlisted});
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(*fetched, downloads / unlisted);
}

TEST_F(FileBrowser, ListedNamesAreSavedInTheirSafeForm) {
  // The three names stand for three rules: a trailing dot is dropped, the right-to-left override
  // U+202E (e2 80 ae) is taken out, and "con", a reserved device name on Windows, gets an
  // underscore in front.
  const struct {
    std::string listed;
    std::string saved;
  } cases[] = {{"notes.", "notes"}, {"a\xe2\x80\xaetxt.exe", "atxt.exe"}, {"con", "_con"}};
  for (const auto& c : cases) {
    std::string listed = c.listed;
    write_file(share / listed, "content");
    // The request carries the name as it was listed, or b would not find the file. Only the name
    // on the asking side's disk changes.
    auto saved = fetch({"Docs", listed});
    ASSERT_TRUE(saved) << c.saved << ": " << saved.error().display();
    EXPECT_EQ(saved->filename().string(), c.saved);
    EXPECT_EQ(read_file(*saved), "content");
  }
}

TEST_F(FileBrowser, ADirectoryOrAFifoIsNotServed) {
  // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
  // here, so the request must be refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((share / "pipe").c_str(), 0600), 0);
  auto events = b.node->subscribe();
  for (const char* name : {"sub", "pipe"}) {
    auto seen = raw_path(MessageType::FbFetch, {"Docs", name});
    EXPECT_TRUE(seen.messages.empty()) << name;
  }
  auto fetched = fetch({"Docs", "sub"});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().display(), "that is a folder");
  std::vector<std::string> reasons;
  testing::run_until_real(ioc, [&] {
    for (auto& e : drain(events)) {
      if (auto* r = std::get_if<NodeEvent::FeatureRefused>(&e.value)) reasons.push_back(r->reason);
    }
    return reasons.size() >= 2;
  });
  // Three requests were made but only the two raw ones may lead to a refusal on b. The fetch of
  // "sub" through the client ends with its own message, "that is a folder", and adds no event.
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "io: Is a directory");
  EXPECT_EQ(reasons[1], "io: Invalid argument");
}

TEST_F(FileBrowser, ABigFileComesInMebibyteChunks) {
  const auto content = session::test::pattern_bytes(2'621'440, 7);
  write_file(share / "big.bin", std::string(content.begin(), content.end()));
  auto events = b.node->subscribe();
  auto seen = raw_path(MessageType::FbFetch, {"Docs", "big.bin"});
  // The size is two and a half mebibytes: 2 * 1,048,576 + 524,288 = 2,621,440. That makes three
  // data messages, the last one half full, and a fourth that ends the file.
  ASSERT_EQ(seen.messages.size(), 4u) << seen.error;
  std::vector<std::size_t> sizes;
  // The hash is fed chunk by chunk with the decoded bytes, so it must equal the one in the end
  // message, which covers the file's content and not the encoded messages.
  crypto::Blake3 hasher;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(seen.messages[i].ty, MessageType::FbData);
    auto data = session::decode_payload<feature::FbData>(seen.messages[i].p);
    ASSERT_TRUE(data);
    sizes.push_back(data->data.size());
    hasher.update(data->data);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1'048'576, 1'048'576, 524'288}));
  auto end = session::decode_payload<feature::FbEnd>(seen.messages[3].p);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->size, 2'621'440u);
  const auto digest = hasher.finalize();
  EXPECT_EQ(end->hash, std::vector<std::uint8_t>(digest.begin(), digest.end()));
  EXPECT_TRUE(seen.ended);

  std::optional<NodeEvent::SharedFileServed> served;
  testing::run_until_real(ioc, [&] {
    for (auto& e : drain(events)) {
      if (auto* s = std::get_if<NodeEvent::SharedFileServed>(&e.value)) served = *s;
    }
    return served.has_value();
  });
  ASSERT_TRUE(served);
  // The event names the file by the share's name and the path below it, not by its place on b's
  // disk.
  EXPECT_EQ(served->path, "Docs/big.bin");
  EXPECT_EQ(served->bytes, 2'621'440u);

  auto saved = fetch({"Docs", "big.bin"});
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, downloads / "big.bin");
  const auto b3 = [](const fs::path& p) {
    // An outside tool compares the two files, so the check does not rest on the hash code under
    // test. Without file names in the output, equal content prints equal text for both paths. The
    // tool must be installed at this path.
    auto r = testing::run_process({"/usr/bin/b3sum", "--no-names", p.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(b3(*saved), b3(share / "big.bin"));
  // Listing the whole folder also shows that no temporary file stays behind once the download has
  // its final name.
  EXPECT_EQ(files_in(downloads), (std::vector<std::string>{"big.bin"}));
}

TEST_F(FileBrowser, AnEmptyFileAndAnUnexpectedRequest) {
  write_file(share / "empty", "");
  auto seen = raw_path(MessageType::FbFetch, {"Docs", "empty"});
  // An empty file has no data message, only the end with size 0 and the BLAKE3 hash of no input.
  ASSERT_EQ(seen.messages.size(), 1u);
  auto end = session::decode_payload<feature::FbEnd>(seen.messages[0].p);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->size, 0u);
  EXPECT_EQ(testing::to_hex(end->hash), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  auto saved = fetch({"Docs", "empty"});
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(read_file(*saved), "");

  // FbData is a message of the serving side. Sent as the first message of a stream it is not a
  // request, and b answers with an error.
  auto odd = raw(MessageType::FbData, session::encode_payload(feature::FbData{{1, 2}}));
  EXPECT_EQ(odd.error, "peer error BadRequest: unexpected message");
  // The path holds the share's name alone, which names no file in it.
  auto one = fetch({"Docs"});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().display(), "invalid path");
}

TEST_F(FileBrowser, ConcurrentFetchesKeepApart) {
  // This file belongs to the user and only resembles a temporary one, as it lacks the 16 digits.
  // The downloads must neither overwrite nor remove it.
  write_file(downloads / "report.vhb-part", "mine");
  // The result goes into a shared slot that the task and the test both own, so it stays valid
  // whichever of them is done first. An empty slot means that the fetch is still running.
  auto fetch_task = [](std::shared_ptr<Node> node, identity::DeviceId id, std::vector<std::string> path,
                       std::shared_ptr<std::optional<NodeResult<fs::path>>> out) -> rt::Task<void> {
    auto fetching = fetch_on(node, id, std::move(path));
    *out = co_await std::move(fetching);
  };
  std::vector<std::shared_ptr<std::optional<NodeResult<fs::path>>>> outs;
  std::vector<rt::TaskHandle<void>> tasks;
  for (const char* name : {"report.pdf", "report.txt", "report.pdf"}) {
    outs.push_back(std::make_shared<std::optional<NodeResult<fs::path>>>());
    tasks.push_back(rt::spawn(ioc.get_executor(), fetch_task(a.node, b.info.device_id, {"Docs", name}, outs.back())));
  }
  testing::run_until_real(ioc, [&] { return std::ranges::all_of(outs, [](auto& o) { return o->has_value(); }); });
  std::vector<std::string> saved;
  for (auto& o : outs) {
    ASSERT_TRUE(o->has_value());
    ASSERT_TRUE(**o) << (**o).error().display();
    saved.push_back((***o).filename().string());
  }
  EXPECT_EQ(saved[1], "report.txt");
  // Which of the two fetches of report.pdf gets the plain name depends on timing, so the pair is
  // sorted. "report (1).pdf" comes first because a space sorts before a dot.
  std::vector<std::string> pdfs{saved[0], saved[2]};
  std::ranges::sort(pdfs);
  EXPECT_EQ(pdfs, (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
  EXPECT_EQ(files_in(downloads),
            (std::vector<std::string>{"report (1).pdf", "report.pdf", "report.txt", "report.vhb-part"}));
  EXPECT_EQ(read_file(downloads / "report.pdf"), "the report");
  EXPECT_EQ(read_file(downloads / "report (1).pdf"), "the report");
  EXPECT_EQ(read_file(downloads / "report.txt"), "the report as text");
  EXPECT_EQ(read_file(downloads / "report.vhb-part"), "mine");
}

// The saving side against a peer that lies: what it sends after the request.
struct Lie {
  const char* name;
  std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> sent;
  std::string error;
};

// Content and size are given separately, so a lie can have one right and the other wrong: "abcd"
// with 5 is a correct hash with a wrong size, "abce" with 4 the reverse.
std::vector<std::uint8_t> end_of(const std::string& content, std::uint64_t size) {
  const auto digest = crypto::blake3_hash(content);
  return session::encode_payload(feature::FbEnd{size, std::vector<std::uint8_t>(digest.begin(), digest.end())});
}

TEST(FileBrowserSaving, ALyingPeerLeavesNothing) {
  const std::vector<std::uint8_t> four{'a', 'b', 'c', 'd'};
  const auto data = session::encode_payload(feature::FbData{four});
  // The listed size is 4 and the honest content "abcd", and each case breaks one thing. In the
  // third the added "e" is the fifth byte, so the transfer fails on that message and needs no end
  // to be found out.
  const Lie lies[] = {
      {"wrong end",
       {{MessageType::FbData, data}, {MessageType::FbEnd, end_of("abcd", 5)}},
       "download failed verification"},
      {"wrong hash",
       {{MessageType::FbData, data}, {MessageType::FbEnd, end_of("abce", 4)}},
       "download failed verification"},
      {"a byte past the size",
       {{MessageType::FbData, data}, {MessageType::FbData, session::encode_payload(feature::FbData{{'e'}})}},
       "peer sent more than the file's listed size"},
      {"early end", {{MessageType::FbData, data}}, "session closed: ended early"},
      {"another message",
       {{MessageType::FbEntries, session::encode_payload(feature::FbEntries{})}},
       "unexpected FbEntries"},
  };
  boost::asio::io_context ioc;
  rt::WorkerPool workers(2);
  for (const auto& lie : lies) {
    testing::TempDir downloads;
    auto pair = session::test::stream_pair();
    auto result = testing::block_on_real(
        ioc,
        [](session::SessionStream liar, session::SessionStream asker, Lie lie, fs::path dir,
           rt::WorkerPool workers) -> rt::Task<session::ExtendedResult<fs::path>> {
          // The whole lie is sent and the stream finished before the saving starts, so the reader
          // finds everything waiting in the pipe and the outcome does not depend on timing.
          for (auto& [ty, payload] : lie.sent) (void)co_await liar.writer().send_payload(ty, payload);
          (void)co_await liar.finish();
          auto saving = feature::save_fetched_file(std::move(asker), "report.pdf", 4, dir, workers);
          co_return co_await std::move(saving);
        }(std::move(pair.a), std::move(pair.b), lie, downloads.path(), workers));
    ASSERT_FALSE(result) << lie.name;
    EXPECT_EQ(result.error().display(), lie.error) << lie.name;
    // Each lie has a folder of its own, so an empty one means that neither the file nor its
    // temporary form was left by this case.
    EXPECT_TRUE(files_in(downloads.path()).empty()) << lie.name;
  }
  workers.join();
}

}  // namespace
}  // namespace vhb::node::test::browser
