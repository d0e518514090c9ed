// The agent's shared request steps: capability names, opening received
// files (real folders and links in a temporary folder, a recording file
// manager), and one device's search under its deadline (test clock).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/request_helpers.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent {
namespace {

namespace fs = std::filesystem;

// Matching is by exact text, including case. The error repeats the input as given, so an empty
// name leaves the message ending in a space.
TEST(ParseCapability, TakesTheExactNameOnly) {
  EXPECT_EQ(*parse_capability("camera"), protocol::Capability::Camera);
  EXPECT_EQ(*parse_capability("lock_screen"), protocol::Capability::LockScreen);
  EXPECT_EQ(parse_capability("Camera").error(), "unknown capability Camera");
  EXPECT_EQ(parse_capability("").error(), "unknown capability ");
}

// Sets up two permitted folders, the received files and the drop files, with other files beside
// them. Each row gives a path text and either the request the file manager must see or the error
// that must come back.
TEST(OpenPath, OpensOnlyWhatThisDeviceReceived) {
  testing::TempDir dir;
  const fs::path received = dir / "Received";
  const fs::path drop_files = dir / "drop" / "files";
  fs::create_directories(received / "photos");
  fs::create_directories(drop_files);
  // Its path begins with the same characters as the permitted "Received". A plain text prefix
  // check would let it through, so the comparison has to respect whole path components.
  fs::create_directories(dir / "Received-other");
  testing::write_file(received / "photos" / "a.jpg", "a");
  testing::write_file(drop_files / "b.txt", "b");
  testing::write_file(received / "setup.exe", "MZ");
  testing::write_file(dir / "Received-other" / "c.txt", "c");
  testing::write_file(dir / "secret.txt", "s");
  // The two links point in opposite directions. One lies inside the permitted folder but leads out
  // and must be refused; the other lies outside but leads in and must open. The decision therefore
  // has to rest on the resolved target, not on where the link is.
  fs::create_symlink(dir / "secret.txt", received / "link-out");
  fs::create_symlink(received / "photos" / "a.jpg", dir / "link-in");

  struct Case {
    std::string name;
    std::string text;
    std::string action;  // what the file manager was asked, or empty
    std::string error;
  };
  // An expected action is a word, a space and the resolved path. The rows with a parent step and
  // with the inward link both expect the plain path of a.jpg, so the file manager must receive the
  // resolved path rather than the text that came in.
  const std::vector<Case> cases = {
      {"a received photo opens", (received / "photos" / "a.jpg").string(),
       "file " + (received / "photos" / "a.jpg").string(), ""},
      {"a received program is only shown", (received / "setup.exe").string(),
       "reveal " + (received / "setup.exe").string(), ""},
      {"a received folder opens", (received / "photos").string(), "folder " + (received / "photos").string(), ""},
      {"a Ra Ruda file", (drop_files / "b.txt").string(), "file " + (drop_files / "b.txt").string(), ""},
      {"through a parent step", (received / "photos" / ".." / "photos" / "a.jpg").string(),
       "file " + (received / "photos" / "a.jpg").string(), ""},
      {"a link that resolves inside", (dir / "link-in").string(), "file " + (received / "photos" / "a.jpg").string(),
       ""},
      {"a link that resolves outside", (received / "link-out").string(), "", std::string(kOnlyReceivedFiles)},
      {"a folder sharing the name's start", (dir / "Received-other" / "c.txt").string(), "",
       std::string(kOnlyReceivedFiles)},
      {"a system folder", "/etc", "", std::string(kOnlyReceivedFiles)},
      {"a path that does not exist", (received / "gone.txt").string(), "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row, so actions from an earlier row cannot satisfy or spoil a later
    // one.
    auto folders = std::make_shared<platform::RecordingFolderOpener>();
    bool browsed = false;
    // This check accepts no text as a link, so each row takes the file route; the browser callback
    // merely notes if it is called by mistake.
    OpenPathServices services{.check_link = [](std::string_view) { return std::optional<std::string>(); },
                              .open_in_browser =
                                  [&](const std::string&) {
                                    browsed = true;
                                    return TextResult<void>();
                                  },
                              .folders = folders};
    auto opened = open_received_path(c.text, received, drop_files, services);
    EXPECT_FALSE(browsed);
    // An empty error text marks a row that must succeed. A failed ASSERT leaves the whole test, so
    // later rows are not run, while a failed EXPECT lets the loop go on.
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(folders->actions(), std::vector<std::string>{c.action});
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
      // A refusal has to happen before the file manager is asked; returning an error after opening
      // would still fail here.
      EXPECT_TRUE(folders->actions().empty());
    }
  }
}

TEST(OpenPath, ALinkGoesToTheBrowserWithoutTouchingTheDisk) {
  auto folders = std::make_shared<platform::RecordingFolderOpener>();
  std::string browsed;
  OpenPathServices services{.check_link =
                                [](std::string_view text) {
                                  return text.starts_with("https://")
                                             ? std::optional<std::string>(std::string(text) + "/")
                                             : std::optional<std::string>();
                                },
                            .open_in_browser =
                                [&](const std::string& link) {
                                  browsed = link;
                                  return TextResult<void>();
                                },
                            .folders = folders};
  ASSERT_TRUE(open_received_path("https://x.invalid", "/nonexistent", "/nonexistent", services));
  EXPECT_EQ(browsed, "https://x.invalid/");
  EXPECT_TRUE(folders->opened().empty());
}

// The detail is used differently by kind: concealed places it inside a fixed sentence, empty
// ignores it, and other returns it unchanged.
TEST(LocalClipboard, EachFailureHasItsText) {
  using F = ClipboardReadFailure;
  using R = boost::system::result<clipboard::ClipboardContent, F>;
  const std::vector<std::pair<F, std::string>> cases = {
      {{F::Kind::concealed, "ExcludeClipboardContentFromMonitorProcessing"},
       "the clipboard holds content a password manager marked as private "
       "(ExcludeClipboardContentFromMonitorProcessing); it was not sent"},
      {{F::Kind::empty, ""}, "the clipboard is empty"},
      {{F::Kind::other, "no display"}, "no display"},
  };
  for (const auto& [failure, text] : cases) {
    // The reader is passed in as a callable, so no real clipboard is needed. The in_place tag
    // names the error side explicitly.
    auto read = read_local_clipboard([&] { return R(boost::system::in_place_error, failure); });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), text);
  }
  clipboard::ClipboardContent content{clipboard::ClipboardContent::Text{"hi"}};
  auto read = read_local_clipboard([&] { return R(boost::system::in_place_value, content); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, content);
}

// A device that answers after `delay` with `outcome`, or never.
DeviceSearch fake_search(std::optional<std::chrono::seconds> delay, std::optional<std::string> failure) {
  return [delay, failure](identity::DeviceId, std::string query,
                          std::uint32_t) -> rt::Task<boost::system::result<plus::SearchResults, std::string>> {
    // The outer lambda is an ordinary function that calls a coroutine without captures. Parameters
    // are copied into the coroutine frame, whereas captures stay in the lambda object, which may
    // be gone when the task resumes. Keep the values as parameters.
    return [](std::optional<std::chrono::seconds> delay, std::optional<std::string> failure,
              std::string query) -> rt::Task<boost::system::result<plus::SearchResults, std::string>> {
      using R = boost::system::result<plus::SearchResults, std::string>;
      // With no delay given the device sleeps for 24 hours of clock time, far past the deadline,
      // which stands for never answering.
      co_await rt::sleep_for(delay.value_or(std::chrono::hours(24)));
      if (failure) co_return R(boost::system::in_place_error, *failure);
      plus::SearchResults found;
      // Carries the query length back to the test: "report" gives 6, which proves the text
      // arrived.
      found.indexed = query.size();
      co_return R(boost::system::in_place_value, found);
    }(delay, failure, std::move(query));
  };
}

TEST(DeviceSearchDeadline, EachDeviceIsListedWithItsHitsItsErrorOrTimedOut) {
  rt::TestClock clock;
  // Puts the test clock in place for this scope, so the long sleeps pass in clock time without a
  // real wait.
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  struct Case {
    std::string name;
    DeviceSearch search;
    bool hits;
    std::optional<std::string> error;
  };
  // Seven seconds lies just within the limit of eight checked below, so an early cut-off would
  // fail the first row. A device's own error must be kept, not replaced by "timed out".
  const std::vector<Case> cases = {
      {"answers at 7 s", fake_search(std::chrono::seconds(7), std::nullopt), true, std::nullopt},
      {"fails", fake_search(std::chrono::seconds(1), "connection: unreachable"), false, "connection: unreachable"},
      {"silent", fake_search(std::nullopt, std::nullopt), false, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is shared by the rows and moves forward, so elapsed time is measured from the
    // start of each row.
    const auto start = clock.now();
    auto result = testing::block_on(
        ioc, clock, search_device_with_timeout(c.search, testing::filled_device_id(5), "Phone", "report", 20));
    EXPECT_EQ(result.device, testing::filled_device_id(5));
    EXPECT_EQ(result.name, "Phone");
    EXPECT_EQ(result.results.has_value(), c.hits);
    if (c.hits) {
      EXPECT_EQ(result.results->indexed, 6u);  // the query reached the device
    }
    EXPECT_EQ(result.error, c.error);
    // For the silent device this shows that the deadline ended the search long before the 24-hour
    // sleep would have.
    EXPECT_LE(clock.now() - start, std::chrono::seconds(8));
  }
}

}  // namespace
}  // namespace vhb::agent
