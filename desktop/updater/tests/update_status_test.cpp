// The record's JSON form and the auto-check setting's file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "testing/temp_dir.hpp"
#include "updater/update_status.hpp"
#include "updater/updater_settings.hpp"

namespace vhb::updater {
namespace {

// Pins the exact text of the status record and the rules of the file that holds the auto-check
// switch. The record is compared as a whole string, so key order, spacing and nulls are part of
// the contract with whoever reads it. The setting is read leniently and saved strictly: reading
// falls back to true, while a failed save hands back the system's error text.
TEST(UpdateStatusJson, KeysInOrderAndNulls) {
  UpdateStatus s;
  s.current = "0.5.16";
  s.mode = UpdateMode::install;
  s.phase = UpdatePhase::downloading;
  s.version = "0.5.17";
  s.progress = 0.25;
  EXPECT_EQ(
      s.serialize(),
      R"({"current":"0.5.16","mode":"install","auto":true,"phase":"downloading","version":"0.5.17","progress":0.25,"last_checked":null,"error":null})");

  UpdateStatus n;
  n.current = "0.5.16";
  n.auto_check = false;
  n.phase = UpdatePhase::error;
  // JSON has no NaN or infinity, so a progress that is not finite has to come out as null. The
  // mode is left unset here, which shows that it starts as notify.
  n.progress = std::numeric_limits<double>::quiet_NaN();
  n.last_checked = 1766000000;
  n.error = "404 Not Found";
  EXPECT_EQ(
      n.serialize(),
      R"({"current":"0.5.16","mode":"notify","auto":false,"phase":"error","version":null,"progress":null,"last_checked":1766000000,"error":"404 Not Found"})");
  n.progress = std::numeric_limits<double>::infinity();
  EXPECT_NE(n.serialize().find(R"("progress":null)"), std::string::npos);
}

TEST(UpdateStatusJson, PhaseTexts) {
  const std::pair<UpdatePhase, const char*> phases[] = {
      {UpdatePhase::idle, "idle"},
      {UpdatePhase::checking, "checking"},
      {UpdatePhase::up_to_date, "up_to_date"},
      {UpdatePhase::available, "available"},
      {UpdatePhase::downloading, "downloading"},
      {UpdatePhase::ready, "ready"},
      {UpdatePhase::installing, "installing"},
      {UpdatePhase::error, "error"},
  };
  // Listed in the order of their one-byte codes.
  for (std::size_t code = 0; code < std::size(phases); ++code) {
    // The position in the table is the expected numeric value, so reordering the enum or inserting
    // a phase in the middle fails here even when the texts still match.
    EXPECT_EQ(static_cast<std::size_t>(phases[code].first), code);
    EXPECT_EQ(phase_text(phases[code].first), phases[code].second);
  }
}

TEST(UpdaterSettings, ReadingRule) {
  testing::TempDir dir;
  const auto file = dir / "updater.json";
  EXPECT_TRUE(read_auto_setting(file)) << "missing file";
  // Switching off takes a JSON object whose "auto" is the boolean false. The number 0, null, a
  // string, a bare array and text that does not parse all leave checks on.
  const std::pair<const char*, bool> cases[] = {
      {R"({"auto": false})", false},
      {R"({"auto": true})", true},
      {R"({"auto": "no"})", true},
      {R"({})", true},
      {"not json", true},
      {R"({"auto": false, "x": 1})", false},
      {R"([false])", true},
      {R"({"auto": 0})", true},
      {R"({"auto": null})", true},
      {"", true},
  };
  for (auto [text, expected] : cases) {
    testing::write_file(file, text);
    EXPECT_EQ(read_auto_setting(file), expected) << text;
  }
}

TEST(UpdaterSettings, WritesThreeLinesAndFolders) {
  testing::TempDir dir;
  // Neither a nor b exists yet, so the first save has to create both folders before it can write
  // the file.
  const auto file = dir.path() / "a" / "b" / "updater.json";
  ASSERT_TRUE(save_auto_setting(file, false));
  EXPECT_EQ(testing::read_file(file), "{\n  \"auto\": false\n}");
  EXPECT_FALSE(read_auto_setting(file));
  ASSERT_TRUE(save_auto_setting(file, true));
  EXPECT_EQ(testing::read_file(file), "{\n  \"auto\": true\n}");
  EXPECT_TRUE(read_auto_setting(file));
}

TEST(UpdaterSettings, UnwritableFolderGivesTheSystemsText) {
  testing::TempDir dir;
  // A file where the folder should be: no privilege gets past that.
  testing::write_file(dir / "home", "x");
  auto saved = save_auto_setting(dir.path() / "home" / "updater.json", true);
  ASSERT_FALSE(saved);
  // The error is the text for ENOTDIR, because a component of the path is a regular file.
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace vhb::updater
