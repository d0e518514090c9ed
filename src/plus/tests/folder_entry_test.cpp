/*
 * Checks that a folder entry is read from a two-element JSON array, name then path, and that a
 * wrong length or type gives an error naming the struct. Only the start of each message is
 * compared.
 */
#include "plus/folder_entry.hpp"

#include <gtest/gtest.h>

#include "codec/api.hpp"

namespace vhb::plus {
namespace {

TEST(FolderEntryTest, SharedAndSyncFoldersAreTheirOwnRecords) {
  EXPECT_EQ(*codec::from_json<SharedFolder>(R"(["Docs", "/home/a/Docs"])"),
            (SharedFolder{.name = "Docs", .path = "/home/a/Docs"}));
  EXPECT_TRUE(codec::from_json<SyncFolder>(R"(["Docs"])")
                  .error()
                  .display()
                  .starts_with("invalid length 1, expected struct SyncFolder with 2 elements"));
  EXPECT_TRUE(codec::from_json<SharedFolder>("5").error().display().starts_with(
      "invalid type: integer `5`, expected struct SharedFolder"));
}

}  // namespace
}  // namespace vhb::plus
