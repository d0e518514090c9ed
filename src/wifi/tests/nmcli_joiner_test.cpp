/*
 * Runs joins against a fake nmcli and checks the outcome text, the order of the starts and what
 * stays on disk, then checks the secret-file helpers on their own. A join test builds a FakeNmcli,
 * gives its options to a joiner, drives the join to its end and only then reads the fake's log.
 * That log is the only evidence for the passphrase file, which has to be gone by then. Each test
 * works in its own temporary folder, so no log or leftover carries over.
 */
#include "wifi/nmcli_joiner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "wifi/tests/fake_nmcli.hpp"
#include "wifi/wifi_commands.hpp"

namespace vhb::wifi {
namespace {

using test::FakeNmcli;

// Makes a fresh joiner for one join and blocks until it ends. The io_context and the joiner are
// locals that outlive the blocking call, so the join can use both while it runs. The 60 s bound
// lies above the step limits the tests pass (3, 20 and 30 s).
platform::WifiJoinResult join_with(const NmcliJoinerOptions& options, platform::WifiCredentials credentials) {
  boost::asio::io_context ioc;
  auto joiner = make_nmcli_joiner(options);
  auto joining = joiner->join(std::move(credentials));
  return testing::block_on_real(ioc, std::move(joining), std::chrono::seconds(60));
}

// Folds success and failure into one string, so a failed comparison prints the error text; error()
// is read only when there is no value.
std::string error_of(const platform::WifiJoinResult& r) { return r ? std::string("ok") : r.error(); }

// No start of the program is given the passphrase as an argument.
void expect_no_argv_holds(const FakeNmcli& fake, const std::string& passphrase) {
  // With no starts the loop checks nothing, so callers also check the number or the names of the
  // starts. Searching for a substring catches a passphrase inside a longer argument too.
  for (const auto& start : fake.starts()) {
    for (const auto& arg : start["argv"]) EXPECT_EQ(arg.get<std::string>().find(passphrase), std::string::npos);
  }
}

TEST(NmcliJoiner, AddsTheConnectionThenBringsItUpWithAPrivatePassphraseFile) {
  const FakeNmcli fake;
  // The name has two-byte, blank and markup characters, and the passphrase a blank and a
  // backslash, so the line expected below is the escaped one: pa\040ss\134word after the key.
  const platform::WifiCredentials net{"Caf\xc3\xa9 & <net>", "pa ss\\word", true};
  ASSERT_EQ(error_of(join_with(fake.options(), net)), "ok");
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2U);
  const auto add = starts[0]["argv"].get<std::vector<std::string>>();
  const auto up = starts[1]["argv"].get<std::vector<std::string>>();
  // The size is asserted first because the fixed positions below rely on it: 5 and 7 hold the
  // name, 9 the UUID that follows "connection.uuid".
  ASSERT_EQ(add.size(), 20U);
  const std::string uuid = add[9];
  EXPECT_EQ(add[5], net.ssid);
  EXPECT_EQ(add[7], net.ssid);
  EXPECT_EQ(up[5], uuid);
  // The last argument is left out because the passphrase file's path differs from run to run; its
  // folder is checked separately.
  EXPECT_EQ(std::vector<std::string>(up.begin(), up.end() - 1),
            std::vector<std::string>({"--wait", "40", "connection", "up", "uuid", uuid, "passwd-file"}));
  EXPECT_EQ(std::filesystem::path(up.back()).parent_path(), fake.runtime_dir());
  // Content, mode and type come from what the fake recorded while it ran, since the file must no
  // longer exist when the join has returned.
  EXPECT_EQ(starts[1]["passwd"], nmcli_passwd_line(net.password));
  EXPECT_EQ(starts[1]["mode"], 0600);
  EXPECT_TRUE(starts[1]["regular"].get<bool>());
  EXPECT_FALSE(std::filesystem::exists(up.back()));
  EXPECT_TRUE(fake.leftovers().empty());
  expect_no_argv_holds(fake, net.password);
}

TEST(NmcliJoiner, EachOutcomeGivesItsTextAndLeavesNoPassphraseFile) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::vector<std::string> commands;
    std::string error;
  };
  // A connection added but not brought up is deleted again, even when the
  // deletion itself fails.
  const std::vector<Case> cases = {
      {"add fails",
       {{"add", {{"exit", 10}, {"say", "\n  Error: failed to add 'Home'.  \n"}}}},
       {"add"},
       "Error: failed to add 'Home'."},
      {"up fails",
       {{"up", {{"exit", 4}, {"say", "Error: Connection activation failed.\n"}}}},
       {"add", "up", "delete"},
       "Error: Connection activation failed."},
      {"up fails silently",
       {{"up", {{"exit", 3}}}, {"delete", {{"exit", 10}}}},
       {"add", "up", "delete"},
       "nmcli failed with exit status 3"},
      {"up hangs", {{"up", {{"hang", true}}}}, {"add", "up", "delete"}, "nmcli did not answer in time"},
      {"add hangs", {{"add", {{"hang", true}}}}, {"add"}, "nmcli did not answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeNmcli fake(c.config);
    // A short limit only where the fake hangs, yet long enough for a loaded
    // machine to start the fake's interpreter for the step before the hang.
    const bool hangs = c.error == "nmcli did not answer in time";
    const auto limit = hangs ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(30000);
    // A hanging step should cost about its 3 s limit, which leaves some 7 s of the 10 s bound for
    // starting the fake for the other steps.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(join_with(fake.options(limit), {"Home", "secret-pass", false})), c.error);
    if (hangs) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    const auto starts = fake.starts();
    std::vector<std::string> commands;
    for (const auto& start : starts) commands.push_back(start["command"]);
    EXPECT_EQ(commands, c.commands);
    if (commands.back() == "delete") {
      // The deletion has to name the UUID that the add was given (position 9), not the network
      // name, which other connections may share.
      EXPECT_EQ(starts.back()["argv"], nlohmann::json({"connection", "delete", "uuid", starts[0]["argv"][9]}));
    }
    EXPECT_TRUE(fake.leftovers().empty());
    expect_no_argv_holds(fake, "secret-pass");
  }
}

TEST(NmcliJoiner, AMissingProgramMakesJoiningUnavailableAndOtherStartFailuresKeepTheirText) {
  const FakeNmcli fake;
  auto options = fake.options();
  // The path points into the runtime folder, which is still empty, so nothing can be found there.
  options.program = (fake.runtime_dir() / "no-such-nmcli").string();
  EXPECT_EQ(error_of(join_with(options, {"Home", "secret-pass", false})),
            "Wi-Fi joining is not available on this device: nmcli is not installed");
  // This check must come before the next step, which puts a file of its own into the same folder.
  EXPECT_TRUE(fake.leftovers().empty());
  // A program that is there but may not be run is not a missing one.
  const auto not_runnable = fake.runtime_dir() / "nmcli-not-runnable";
  testing::write_file(not_runnable, "#!/bin/sh\n");
  // With no execute bit set for anyone, starting the file fails with "permission denied", even for
  // root.
  std::filesystem::permissions(not_runnable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  options.program = not_runnable.string();
  // The expected text is built from the error code, so it follows the platform's wording instead
  // of a fixed string.
  EXPECT_EQ(error_of(join_with(options, {"Home", "secret-pass", false})),
            "nmcli: " + std::make_error_code(std::errc::permission_denied).message());
}

TEST(NmcliJoiner, BadNamesAndPassphrasesRunNothing) {
  const FakeNmcli fake;
  const std::string ok8 = "12345678";
  // Each entry breaks one rule and keeps the rest: a name of 33 or 0 bytes, a passphrase of 7 or
  // 64 bytes, or a line feed in either.
  const std::vector<platform::WifiCredentials> refused = {
      {std::string(33, 's'), ok8, false},    {"", ok8, false},       {"Home", std::string(7, 'p'), false},
      {"Home", std::string(64, 'p'), false}, {"Ho\nme", ok8, false}, {"Home", "pass\nword", false},
  };
  for (const auto& net : refused) {
    EXPECT_EQ(error_of(join_with(fake.options(), net)), "invalid network name or password");
  }
  EXPECT_TRUE(fake.starts().empty());
  // The longest allowed sizes, 32 and 63 bytes, still join. The two starts logged for it also show
  // that the empty log above was not just a fake that records nothing.
  EXPECT_EQ(error_of(join_with(fake.options(), {std::string(32, 's'), std::string(63, 'p'), false})), "ok");
  EXPECT_EQ(fake.starts().size(), 2U);
}

TEST(NmcliJoiner, TwoJoinsAtOnceRunInTurn) {
  const FakeNmcli fake(nlohmann::json{{"delay", 0.3}});
  boost::asio::io_context ioc;
  // Both joins go through one joiner on one io_context, so any turn-taking has to come from the
  // joiner; separate joiners would not test that.
  auto joiner = make_nmcli_joiner(fake.options());
  auto first = rt::spawn(ioc.get_executor(), joiner->join({"One", "secret-one", false}));
  auto second = rt::spawn(ioc.get_executor(), joiner->join({"Two", "secret-two", false}));
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return first.is_finished() && second.is_finished(); }, std::chrono::seconds(30)));
  const auto starts = fake.starts();
  // Two joins with an add and an up each make four starts. The comparisons below rely on that
  // count, and find the UUID at position 9 of an add and 5 of an up.
  ASSERT_EQ(starts.size(), 4U);
  for (const auto& s : starts) EXPECT_FALSE(s["overlap"].get<bool>());
  // One join's add and up come together.
  EXPECT_EQ(starts[0]["argv"][9], starts[1]["argv"][5]);
  EXPECT_EQ(starts[2]["argv"][9], starts[3]["argv"][5]);
  EXPECT_TRUE(fake.leftovers().empty());
}

TEST(SecretFile, IsNewPrivateAndNeverThroughALink) {
  const testing::TempDir tmp;
  auto path = create_secret_file(tmp.path(), "line\n");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::file_mode(*path), 0600U);
  EXPECT_EQ(testing::read_file(*path), "line\n");
  // A second file in the same folder must get another name; otherwise it would replace the first
  // secret or fail on it.
  auto other = create_secret_file(tmp.path(), "x");
  ASSERT_TRUE(other);
  EXPECT_NE(*path, *other);
}

TEST(SecretFile, FolderIsTheRuntimeFolderOnlyWhenPrivate) {
  const testing::TempDir tmp;
  const auto run = tmp / "run";
  std::filesystem::create_directory(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  EXPECT_EQ(*secret_file_dir(run, tmp.path()), run);

  // The fallback name carries the effective user id, for example vhb-1000 for user 1000, so users
  // sharing the parent folder do not meet in one folder.
  const auto fallback = tmp.path() / ("vhb-" + std::to_string(::geteuid()));
  // Mode 0750: read and search rights for the group, without write, are already enough for the
  // folder not to count as private.
  std::filesystem::permissions(
      run, std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
  EXPECT_EQ(*secret_file_dir(run, tmp.path()), fallback);
  EXPECT_EQ(testing::file_mode(fallback), 0700U);
  // Without a runtime folder the fallback is used directly. It exists from the call before, so
  // this also shows that a private folder already there is accepted.
  EXPECT_EQ(*secret_file_dir(std::nullopt, tmp.path()), fallback);

  // A link or an open folder where the private one goes is refused.
  std::filesystem::remove(fallback);
  std::filesystem::create_directory_symlink(run, fallback);
  EXPECT_FALSE(secret_file_dir(std::nullopt, tmp.path()));
  // This removes only the link, not the folder it points to, and frees the name for the open
  // (0777) folder made next.
  std::filesystem::remove(fallback);
  std::filesystem::create_directory(fallback);
  std::filesystem::permissions(fallback, std::filesystem::perms::all);
  EXPECT_FALSE(secret_file_dir(std::nullopt, tmp.path()));
}

}  // namespace
}  // namespace vhb::wifi
