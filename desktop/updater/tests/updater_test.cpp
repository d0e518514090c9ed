// The updater against a real HTTPS server on loopback, with packages that
// minisign signs in the test: checks in both modes, the download and its
// progress, the installation over a copy of the program, the settings
// switch, the loop under the test clock and the notices.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <mutex>

#include "release_fixture.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "updater/download_progress.hpp"
#include "updater/updater.hpp"
#include "updater/updater_settings.hpp"

namespace vhb::updater {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives an Updater against a loopback HTTPS server, from the check and the signed download to the
// replaced program file. A test sets the server's routes first, makes an updater in install or
// notify mode, runs its coroutines on the fixture's io_context, and then compares the snapshot,
// the published events and the server's request log. The hooks stand in for the window, the
// shutdown and the restart by writing into this record. The mutex guards it because notices arrive
// from the updater's pool.
struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<UpdateStatus> events;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> order;  // shutdown and restart, as they came
  std::optional<std::filesystem::path> restarted;
};

// Holds one server, one signing key and one fake installed program for a test. Updaters are made
// by each test after its routes are set, and several may follow one another on the same server,
// whose request log keeps growing.
class UpdaterTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so exe_ and old_program_ are ready to use. The
  // 0755 set here is the mode that the install test expects on the replaced file.
  UpdaterTest() {
    testing::write_file(exe_, old_program_);
    ::chmod(exe_.c_str(), 0755);
  }

  // A public key and a bundle type together give an updater in install mode, which asks the
  // endpoint. With both empty it is in notify mode and reads /download/latest.json under
  // site_base. The updater fills in the double-braced names, so the endpoint becomes
  // /api/update/linux/<arch>/0.5.16?bundle=executable.
  UpdaterConfig config(bool install) {
    UpdaterConfig c;
    c.current_version = "0.5.16";
    c.endpoint = server_.base() + "/api/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
    c.public_key = install ? signer_.key() : "";
    c.bundle_type = install ? "executable" : "";
    c.site_base = server_.base();
    return c;
  }

  // An empty `exe` means the fixture's own program. The recording hooks hold the record that is
  // current now, while the window and language hooks read the fixture's members at the time of the
  // call, so a test can change those later.
  std::shared_ptr<Updater> make(bool install, std::filesystem::path exe = {}) {
    UpdaterHooks hooks;
    // A copy of the pointer, not `this`, goes into the hooks: when a loop replaces rec_, a late
    // notice from the previous updater lands in the old record and does not disturb the new
    // counts.
    auto rec = rec_;
    hooks.emit = [rec](const UpdateStatus& s) {
      std::lock_guard lock(rec->mutex);
      rec->events.push_back(s);
    };
    hooks.main_window_visible = [this] { return visible_; };
    hooks.preferred_languages = [this] { return languages_; };
    hooks.show_notice = [rec](const std::string& title, const std::string& body) {
      std::lock_guard lock(rec->mutex);
      rec->notices.emplace_back(title, body);
      rec->changed.notify_all();
    };
    hooks.shutdown_backend_blocking = [rec] {
      std::lock_guard lock(rec->mutex);
      rec->order.push_back("shutdown");
    };
    // A real restart replaces the process and does not come back, so a returned string means
    // failure. That is why a complete installation ends in these tests with this text as its
    // error.
    hooks.restart = [rec](const std::filesystem::path& program) {
      std::lock_guard lock(rec->mutex);
      rec->order.push_back("restart");
      rec->restarted = program;
      return std::string("recorded instead of exec");
    };
    hooks.executable_path = [p = exe.empty() ? exe_ : exe] { return p; };
    return Updater::create(ioc_.get_executor(), config(install), home_ / "updater.json", std::move(hooks));
  }

  // Runs the coroutine on ioc_ from the test's own thread, so a test can look at the snapshot and
  // events directly afterwards.
  UpdateResult<UpdateStatus> check(Updater& u) { return testing::block_on_real(ioc_, u.run_update_check(), 60s); }
  UpdateResult<void> install(Updater& u) { return testing::block_on_real(ioc_, u.update_install(), 60s); }

  // Serves a release whose package is `package`, signed with `comment`.
  void serve_release(const std::string& package, const std::string& comment, bool legacy = false,
                     json package_route = json::object(), std::string offered = "0.5.17") {
    // The package must be on disk before it is signed, because minisign reads the file itself. The
    // server sends the same file, so a test can swap its bytes after signing.
    testing::write_file(server_.dir() / "package", package);
    const std::string signature = signer_.sign(server_.dir() / "package", comment, legacy);
    // The caller's route options, such as "chunk" or "no_length", stay in place and the file name
    // is added to them.
    package_route["file"] = "package";
    server_.routes({
        {"/api/update/linux/" + arch() + "/0.5.16",
         {{"status", 200},
          {"body", json{{"version", offered}, {"url", server_.base() + "/package"}, {"signature", signature}}.dump()}}},
        {"/package", package_route},
    });
  }

  // The machine name is part of the endpoint's path, so the routes have to use the same one as the
  // updater. uname ends its output with a newline, which would break the path if it stayed.
  static std::string arch() {
    auto r = testing::run_process({"uname", "-m"});
    std::string m = r.out;
    while (!m.empty() && (m.back() == '\n')) m.pop_back();
    return m;
  }

  // Returns a copy taken under the lock, so the caller can index it while hooks go on writing.
  std::vector<UpdateStatus> events() {
    std::lock_guard lock(rec_->mutex);
    return rec_->events;
  }
  // Returns as soon as one notice is there. A test that expects none therefore waits the full
  // second before it gets the empty list.
  std::vector<std::pair<std::string, std::string>> notices_after_settling() {
    std::unique_lock lock(rec_->mutex);
    // A notice runs on the updater's pool: give one a moment to land.
    rec_->changed.wait_for(lock, 1s, [&] { return !rec_->notices.empty(); });
    return rec_->notices;
  }

  boost::asio::io_context ioc_;
  test::UpdateServer server_;
  test::ReleaseSigner signer_;
  testing::TempDir home_;
  testing::TempDir program_dir_;
  // Must stay below program_dir_, since members are initialized in the order of their declaration.
  std::filesystem::path exe_ = program_dir_ / "vantlerhub";
  std::string old_program_ = "#!/bin/sh\necho old\n";
  std::shared_ptr<Recorded> rec_ = std::make_shared<Recorded>();
  // False is a hidden window and true a visible one; nullopt means that the window gave no answer.
  std::optional<bool> visible_ = false;
  std::vector<std::string> languages_ = {"en_GB.UTF-8"};
};

// Makes the same bytes on each run without storing a file. Byte i is the low eight bits of i * 131
// / 8: i = 1 gives 16, i = 2 gives 32, and i = 16 gives 262, which is cut to 6.
std::string big_package(std::size_t n) {
  std::string p(n, '\0');
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>((i * 131) >> 3);
  return p;
}

// Takes one update from check to restart, once for each of minisign's two signature forms. The
// second pass writes the old program back first, since the first pass has replaced it.
TEST_F(UpdaterTest, SignedPackageInstallsOverTheProgram) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    // A fresh record lets the event positions below count from this pass alone.
    rec_ = std::make_shared<Recorded>();
    testing::write_file(exe_, old_program_);
    const std::string package = big_package(300'000);
    serve_release(package, "timestamp:1766000000 file:vantlerhub version:0.5.17", legacy, {{"chunk", 4096}});
    auto u = make(true);
    EXPECT_EQ(u->snapshot().mode, UpdateMode::install);
    auto checked = check(*u);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->phase, UpdatePhase::ready);
    EXPECT_EQ(checked->version, "0.5.17");
    EXPECT_EQ(checked->progress, std::nullopt);
    EXPECT_TRUE(checked->last_checked);
    auto seen = events();
    // The tail is read backwards: the last event adds last_checked, the one before it turns to
    // ready, and the one before that is the final progress of 1. The size check keeps these
    // positions inside the vector.
    ASSERT_GE(seen.size(), 4U);
    EXPECT_EQ(seen[0].phase, UpdatePhase::checking);
    EXPECT_EQ(seen[1].phase, UpdatePhase::downloading);
    EXPECT_EQ(seen[1].progress, 0.0);
    EXPECT_EQ(seen[seen.size() - 2].phase, UpdatePhase::ready);
    EXPECT_EQ(seen[seen.size() - 3].progress, 1.0);
    auto requests = server_.requests();
    ASSERT_GE(requests.size(), 2U);
    // The log covers both passes, so it is read from its end: the last request fetched the package
    // and the one before it asked for the release.
    EXPECT_EQ(requests[requests.size() - 2], "/api/update/linux/" + arch() + "/0.5.16?bundle=executable");

    // Ready waits for the install: a check now asks nobody.
    const auto asked = server_.requests().size();
    auto again = check(*u);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, u->snapshot());
    EXPECT_EQ(again->phase, UpdatePhase::ready);
    EXPECT_EQ(server_.requests().size(), asked);

    auto installed = install(*u);
    // The failure is the restart hook's string, so it proves that the steps before the restart
    // went through.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "recorded instead of exec");
    EXPECT_EQ(testing::read_file(exe_), package);
    EXPECT_EQ(testing::file_mode(exe_), 0755U);
    EXPECT_EQ(rec_->restarted, exe_);
    // The backend has to be down before the new program starts.
    EXPECT_EQ(rec_->order, (std::vector<std::string>{"shutdown", "restart"}));
    // Nothing else was left in the program's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_dir_.path()), {}), 1);
    // The update is gone once taken.
    auto second = install(*u);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "no update is ready");
  }
}

TEST_F(UpdaterTest, BadPackagesAndRepliesReplaceNothing) {
  const std::string package = big_package(50'000);
  std::string flipped = package;
  // One bit changes and the length stays the same, so only the signature can tell the two files
  // apart.
  flipped[1234] ^= 0x40;
  test::ReleaseSigner other;
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string error;
  };
  // Each row sets up a server that goes wrong at a different step and names the exact error
  // expected. The updater is the same in all of them, so the text shows which step stopped it.
  const Case cases[] = {
      {"a flipped byte",
       [&] {
         serve_release(package, "version:0.5.17");
         testing::write_file(server_.dir() / "package", flipped);
       },
       "the package signature does not verify"},
      {"another key",
       [&] {
         testing::write_file(server_.dir() / "package", package);
         // The signature itself is valid for these bytes, but its key is not the one in the
         // configuration. This gets its own message, apart from a signature that does not verify.
         std::string sig = other.sign(server_.dir() / "package", "version:0.5.17");
         server_.routes(
             {{"/api/update/linux/" + arch() + "/0.5.16",
               {{"body",
                 json{{"version", "0.5.17"}, {"url", server_.base() + "/package"}, {"signature", sig}}.dump()}}},
              {"/package", {{"file", "package"}}}});
       },
       "the package is signed with another key"},
      {"no version", [&] { serve_release(package, "file:vantlerhub"); }, "the package signature names no version"},
      {"another version", [&] { serve_release(package, "version:0.5.18"); },
       "the package is signed as version 0.5.18, not 0.5.17"},
      {"the package is missing",
       [&] {
         serve_release(package, "version:0.5.17");
         std::filesystem::remove(server_.dir() / "routes.json");
         // The offered address has no route, so the download ends in a 404. The signature "x" is
         // not even valid base64 of a signature file, yet the 404 is what gets reported: the
         // download fails before the signature is judged.
         server_.routes(
             {{"/api/update/linux/" + arch() + "/0.5.16",
               {{"body", json{{"version", "0.5.17"}, {"url", server_.base() + "/gone"}, {"signature", "x"}}.dump()}}}});
       },
       "404 Not Found"},
      {"the service fails", [&] { server_.routes(json::object()); }, "404 Not Found"},
      {"a reply without version",
       [&] {
         server_.routes(
             {{"/api/update/linux/" + arch() + "/0.5.16", {{"body", R"({"url":"https://x/p","signature":"s"})"}}}});
       },
       "the update service's reply has no text \"version\""},
      {"a package that is not on https",
       [&] {
         server_.routes(
             {{"/api/update/linux/" + arch() + "/0.5.16",
               {{"body", json{{"version", "0.5.17"}, {"url", "file:///etc/passwd"}, {"signature", "s"}}.dump()}}}});
       },
       "the update service's package address is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec_ = std::make_shared<Recorded>();
    c.serve();
    auto u = make(true);
    auto checked = check(*u);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
    auto now = u->snapshot();
    EXPECT_EQ(now.phase, UpdatePhase::error);
    EXPECT_EQ(now.error, c.error);
    EXPECT_EQ(now.progress, std::nullopt);
    // A failed check still counts as a check, so the time is set beside the error.
    EXPECT_TRUE(now.last_checked);
    // No failed package may be left behind as installable, and the program on disk must still hold
    // its old bytes.
    auto installed = install(*u);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "no update is ready");
    EXPECT_EQ(testing::read_file(exe_), old_program_);
  }
}

TEST_F(UpdaterTest, NoNewerReleaseIsUpToDate) {
  // There are two ways to say that nothing is newer: a 204 without a body, and a full reply that
  // names the running version. The second carries a useless signature, which does no harm because
  // nothing is downloaded.
  for (auto [status, body] :
       {std::pair{204, std::string()},
        std::pair{200, json{{"version", "0.5.16"}, {"url", "https://x/p"}, {"signature", "s"}}.dump()}}) {
    server_.routes({{"/api/update/linux/" + arch() + "/0.5.16", {{"status", status}, {"body", body}}}});
    auto u = make(true);
    auto checked = check(*u);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->phase, UpdatePhase::up_to_date);
    EXPECT_EQ(checked->version, std::nullopt);
  }
}

TEST_F(UpdaterTest, UnwritableFolderFailsWithTheSystemsText) {
  serve_release(big_package(10'000), "version:0.5.17");
  // Root passes permission checks; no one creates files in sysfs.
  testing::TempDir locked;
  std::filesystem::path folder = locked.path();
  if (::geteuid() == 0) {
    folder = "/sys/kernel";
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  auto u = make(true, folder / "vantlerhub");
  // The check succeeds although the folder is locked, so the download does not depend on the
  // program's folder. The failure belongs to the installation.
  ASSERT_TRUE(check(*u));
  auto installed = install(*u);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(u->snapshot().phase, UpdatePhase::error);
  EXPECT_EQ(u->snapshot().error, installed.error());
  // The write has to fail before the backend is stopped; otherwise a failed update would leave the
  // running app without its backend.
  EXPECT_TRUE(rec_->order.empty()) << "neither shut down nor restarted";
  ::chmod(locked.path().c_str(), 0755);
}

TEST_F(UpdaterTest, DownloadWithoutLengthPublishesOnlyTheStart) {
  // Without a length there is no total to divide by, so the 200'000 bytes arrive with no fraction
  // between the 0.0 at the start and ready.
  serve_release(big_package(200'000), "version:0.5.17", false, {{"no_length", true}, {"chunk", 1000}});
  auto u = make(true);
  ASSERT_TRUE(check(*u));
  std::vector<std::pair<UpdatePhase, std::optional<double>>> seen;
  for (const auto& e : events()) seen.emplace_back(e.phase, e.progress);
  const std::vector<std::pair<UpdatePhase, std::optional<double>>> expected = {
      {UpdatePhase::checking, std::nullopt},
      {UpdatePhase::downloading, 0.0},
      {UpdatePhase::ready, std::nullopt},
      {UpdatePhase::ready, std::nullopt},  // last_checked
  };
  EXPECT_EQ(seen, expected);
}

// Feeds the progress rule directly, without a server. A thousand pieces of 1000 bytes raise the
// fraction by 0.001 each, so about every tenth piece is published.
TEST(DownloadProgressRule, StepsOfAHundredth) {
  DownloadProgress with_total;
  std::vector<double> published;
  for (int i = 0; i < 1000; ++i) {
    if (auto f = with_total.on_piece(1000, 1'000'000)) published.push_back(*f);
  }
  // The count is a range and not exactly 100, because rounding can leave a step just short of 0.01
  // and push it to the next piece.
  EXPECT_GE(published.size(), 95U);
  EXPECT_LE(published.size(), 101U);
  // Every step at least a hundredth, but for the final 1, which always comes.
  double last = 0;
  // Stops one short of the end, since the final 1 may follow its predecessor by less than a
  // hundredth.
  for (std::size_t i = 0; i + 1 < published.size(); ++i) {
    EXPECT_GE(published[i] - last, 0.01);
    last = published[i];
  }
  EXPECT_EQ(published.back(), 1.0);
  EXPECT_GT(published.back(), last);

  DownloadProgress without_total;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(without_total.on_piece(1000, std::nullopt), std::nullopt);
  DownloadProgress zero_total;
  // A total of zero is treated like an unknown one, which avoids a division by zero.
  EXPECT_EQ(zero_total.on_piece(1000, 0), std::nullopt);
  DownloadProgress past_total;
  // More bytes than announced are capped: 2000 of 1000 publishes 1 and not 2.
  EXPECT_EQ(past_total.on_piece(2000, 1000), 1.0);
}

TEST_F(UpdaterTest, ManifestChecksInNotifyMode) {
  struct Case {
    json route;
    UpdatePhase phase;
    std::optional<std::string> version;
    std::optional<std::string> error;
  };
  // A version that does not parse, such as "latest", is up to date and no error, while a missing
  // or non-text version is an error. The leading v is gone from the published version.
  const Case cases[] = {
      {{{"body", R"({"version":"v0.5.17","notes":"x"})"}}, UpdatePhase::available, "0.5.17", std::nullopt},
      {{{"body", R"({"version":"0.5.16"})"}}, UpdatePhase::up_to_date, std::nullopt, std::nullopt},
      {{{"body", R"({"version":"0.5.15"})"}}, UpdatePhase::up_to_date, std::nullopt, std::nullopt},
      {{{"body", R"({"version":"0.5.17-beta.1"})"}}, UpdatePhase::available, "0.5.17-beta.1", std::nullopt},
      {{{"body", R"({"version":"0.5.16-beta.1"})"}}, UpdatePhase::up_to_date, std::nullopt, std::nullopt},
      {{{"body", R"({"version":"latest"})"}}, UpdatePhase::up_to_date, std::nullopt, std::nullopt},
      {{{"body", R"({"version":"V0.5.17"})"}}, UpdatePhase::up_to_date, std::nullopt, std::nullopt},
      {{{"status", 404}, {"body", "gone"}}, UpdatePhase::error, std::nullopt, "404 Not Found"},
      {{{"body", R"({"name":"0.5.17"})"}},
       UpdatePhase::error,
       std::nullopt,
       "the download manifest has no text \"version\""},
      {{{"body", R"({"version":17})"}},
       UpdatePhase::error,
       std::nullopt,
       "the download manifest has no text \"version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    server_.routes({{"/download/latest.json", c.route}});
    auto u = make(false);
    EXPECT_EQ(u->snapshot().mode, UpdateMode::notify);
    auto checked = check(*u);
    auto now = u->snapshot();
    EXPECT_EQ(now.phase, c.phase);
    EXPECT_EQ(now.version, c.version);
    EXPECT_EQ(now.error, c.error);
    EXPECT_TRUE(now.last_checked);
    EXPECT_EQ(now.progress, std::nullopt);
    EXPECT_EQ(checked.has_value(), !c.error);
    if (!checked) {
      EXPECT_EQ(checked.error(), *c.error);
    }
    // Even an available version cannot be installed in notify mode, because nothing was
    // downloaded.
    auto installed = install(*u);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "no update is ready");
  }
}

TEST_F(UpdaterTest, ASecondCheckAnswersAtOnce) {
  // "hold" keeps the reply back until a file of that name appears in the server's folder, which
  // release("go") writes. The first check stays open for as long as the test needs.
  server_.routes({{"/download/latest.json", {{"body", R"({"version":"0.5.17"})"}, {"hold", "go"}}}});
  auto u = make(false);
  auto first = rt::spawn(ioc_.get_executor(), u->run_update_check());
  // Waiting for the request to show up in the log makes sure that the first check is under way
  // before the second one starts.
  ASSERT_TRUE(testing::run_until_real(
      ioc_, [&] { return server_.requests().size() == 1; }, 30s));
  auto second = check(*u);
  ASSERT_TRUE(second);
  // The second caller gets the status as it stands instead of waiting or sending a request of its
  // own.
  EXPECT_EQ(second->phase, UpdatePhase::checking);
  server_.release("go");
  ASSERT_TRUE(testing::run_until_real(
      ioc_, [&] { return first.is_finished(); }, 60s));
  EXPECT_EQ(u->snapshot().phase, UpdatePhase::available);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(UpdaterTest, LoopUnderTheTestClock) {
  server_.routes({{"/download/latest.json", {{"body", R"({"version":"0.5.16"})"}}}});
  rt::TestClock clock;
  // The test clock is put in place before the updater is made, so the loop's waits are measured on
  // it.
  rt::ScopedClock scoped(clock);
  auto u = make(false);
  u->spawn_update_loop();
  // A check publishes three events here: checking, up to date, and last_checked. Waiting for 3 * n
  // events therefore means that n checks have finished completely, not just reached the server.
  auto checks_done = [&](std::size_t n) {
    return testing::run_until_real(
        ioc_, [&] { return events().size() == 3 * n; }, 60s);
  };
  testing::run_ready(ioc_);
  // The first check is due 20 seconds after the start: nothing at 19, one request at 20.
  clock.advance(19s);
  testing::run_ready(ioc_);
  EXPECT_TRUE(server_.requests().empty());
  clock.advance(1s);
  ASSERT_TRUE(checks_done(1));
  EXPECT_EQ(server_.requests().size(), 1U);
  // Later checks come six hours apart, tested from both sides: one second short brings no request,
  // and the next second does.
  clock.advance(6h - 1s);
  testing::run_ready(ioc_);
  EXPECT_EQ(server_.requests().size(), 1U);
  clock.advance(1s);
  ASSERT_TRUE(checks_done(2));
  EXPECT_EQ(server_.requests().size(), 2U);

  // With automatic checks off the loop asks nobody; a check on demand still does.
  ASSERT_TRUE(u->update_set_auto(false));
  // Both steps are longer than the six hours, and the loop runs between them so that it can wait
  // anew. Two due times pass without a request.
  clock.advance(7h);
  testing::run_ready(ioc_);
  clock.advance(7h);
  testing::run_ready(ioc_);
  EXPECT_EQ(server_.requests().size(), 2U);
  ASSERT_TRUE(check(*u));
  EXPECT_EQ(server_.requests().size(), 3U);
  // The loop would go on waiting by itself, so it is stopped and given a run to finish while the
  // test clock is still in place.
  u->stop();
  testing::run_ready(ioc_);
}

TEST_F(UpdaterTest, SetAutoSavesPublishesAndStartsTheFirstCheck) {
  server_.routes({{"/download/latest.json", {{"body", R"({"version":"0.5.16"})"}}}});
  testing::write_file(home_ / "updater.json", R"({"auto": false, "x": 1})");
  auto u = make(false);
  EXPECT_FALSE(u->snapshot().auto_check);

  auto off = u->update_set_auto(false);
  ASSERT_TRUE(off);
  // Saving writes the whole file anew, so the unknown key "x" is gone.
  EXPECT_EQ(testing::read_file(home_ / "updater.json"), "{\n  \"auto\": false\n}");
  // One event comes even though the value was already false.
  ASSERT_EQ(events().size(), 1U);
  EXPECT_FALSE(events()[0].auto_check);
  EXPECT_EQ(events()[0].phase, UpdatePhase::idle);
  testing::run_ready(ioc_);
  EXPECT_TRUE(server_.requests().empty());

  // Switched on before anything was checked: one check starts.
  auto on = u->update_set_auto(true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->auto_check);
  EXPECT_EQ(testing::read_file(home_ / "updater.json"), "{\n  \"auto\": true\n}");
  ASSERT_TRUE(testing::run_until_real(
      ioc_, [&] { return u->snapshot().phase == UpdatePhase::up_to_date; }, 60s));
  EXPECT_EQ(server_.requests().size(), 1U);
  // After a check it starts none.
  ASSERT_TRUE(u->update_set_auto(false));
  // Switching on starts a check only while none has been made, so flipping the switch does not
  // send more requests.
  ASSERT_TRUE(u->update_set_auto(true));
  testing::run_ready(ioc_);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(UpdaterTest, SetAutoThatCannotSaveChangesNothing) {
  testing::write_file(home_ / "data", "a file where the data directory should be");
  UpdaterHooks hooks;
  std::size_t emitted = 0;
  // The other hooks stay unset, as nothing beyond the event count matters here.
  hooks.emit = [&](const UpdateStatus&) { ++emitted; };
  auto u = Updater::create(ioc_.get_executor(), config(false), home_ / "data" / "updater.json", std::move(hooks));
  auto off = u->update_set_auto(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), std::make_error_code(std::errc::not_a_directory).message());
  // The setting is saved before it is applied: when the save fails, the status keeps its old value
  // and no event goes out.
  EXPECT_TRUE(u->snapshot().auto_check);
  EXPECT_EQ(emitted, 0U);
}

TEST_F(UpdaterTest, NoticesOncePerVersionWhileHidden) {
  server_.routes({{"/download/latest.json", {{"body", R"({"version":"0.5.17"})"}}}});
  {
    visible_ = true;
    auto u = make(false);
    ASSERT_TRUE(check(*u));
    EXPECT_TRUE(notices_after_settling().empty());
  }
  visible_ = false;
  // A new updater has no memory of announced versions, so it can announce 0.5.17. Its second check
  // finds the same version and must stay silent.
  auto u = make(false);
  ASSERT_TRUE(check(*u));
  ASSERT_TRUE(check(*u));
  auto shown = notices_after_settling();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].first, "New version available");
  EXPECT_EQ(shown[0].second, "Vantler Hub 0.5.17 is available to download.");
  // Without an answer from the window the notice still comes, in Korean here.
  rec_->notices.clear();
  visible_ = std::nullopt;
  // The first entry decides the language, although English is listed as well.
  languages_ = {"ko_KR.UTF-8", "en_US.UTF-8"};
  auto korean = make(false);
  ASSERT_TRUE(check(*korean));
  shown = notices_after_settling();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].first, "새 버전이 있습니다");
  EXPECT_EQ(shown[0].second, "Vantler Hub 0.5.17을(를) 내려받을 수 있습니다.");
}

TEST(UpdateNoticeText, Table) {
  struct Case {
    UpdatePhase phase;
    bool korean;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {UpdatePhase::ready, false, "Update ready",
       "Vantler Hub 0.5.17 is ready. Open the app and choose “Restart to update”."},
      {UpdatePhase::available, false, "New version available", "Vantler Hub 0.5.17 is available to download."},
      {UpdatePhase::ready, true, "업데이트 준비 완료",
       "Vantler Hub 0.5.17을(를) 설치할 준비가 되었습니다. 앱에서 '다시 시작하여 업데이트'를 누르세요."},
      {UpdatePhase::available, true, "새 버전이 있습니다", "Vantler Hub 0.5.17을(를) 내려받을 수 있습니다."},
  };
  for (const auto& c : cases) {
    auto text = Updater::notice_text(c.phase, "0.5.17", c.korean);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title, c.title);
    EXPECT_EQ(text->body, c.body);
  }
  // These six and the two in the table make up all the phases; only ready and available have
  // something to announce.
  for (auto phase : {UpdatePhase::idle, UpdatePhase::checking, UpdatePhase::up_to_date, UpdatePhase::downloading,
                     UpdatePhase::installing, UpdatePhase::error}) {
    EXPECT_FALSE(Updater::notice_text(phase, "0.5.17", false));
  }
}

}  // namespace
}  // namespace vhb::updater
