/*
 * Checks that files saved under another path than the sender's are listed, as relative paths with
 * forward slashes, and that the list stops at its limit.
 */
#include "transfer/renamed_files.hpp"

#include <gtest/gtest.h>

namespace vhb::transfer {
namespace {

TEST(RenamedFiles, OnlyFilesSavedElsewhereThanSentAreListed) {
  TransferManifest m;
  m.files = {FileEntry{{"photo.jpg"}, 1, std::nullopt}, FileEntry{{"trip", "a.jpg"}, 1, std::nullopt},
             FileEntry{{"trip", "b.jpg"}, 1, std::nullopt}, FileEntry{{"c.txt"}, 1, std::nullopt}};
  const std::filesystem::path d = "/home/u/Downloads/Vantler";
  CommittedFiles committed;
  // Indexes 0 and 2 got a numbered name and are listed; 1 kept its path; 3 lies outside the
  // download folder and is left out.
  committed.insert_or_assign(0, d / "photo (1).jpg");
  committed.insert_or_assign(1, d / "trip" / "a.jpg");
  committed.insert_or_assign(2, d / "trip" / "b (2).jpg");
  committed.insert_or_assign(3, "/elsewhere/c.txt");
  EXPECT_EQ(renamed_files(m, committed, d),
            (std::vector<RenamedFile>{{"photo.jpg", "photo (1).jpg"}, {"trip/b.jpg", "trip/b (2).jpg"}}));
}

TEST(RenamedFiles, ListIsBounded) {
  TransferManifest m;
  CommittedFiles committed;
  // Five more than the limit, each of them renamed, so the limit is what shortens the list.
  for (std::uint32_t i = 0; i < kMaxRenamedListed + 5; ++i) {
    m.files.push_back(FileEntry{{"f" + std::to_string(i)}, 1, std::nullopt});
    committed.insert_or_assign(i, "/d/f" + std::to_string(i) + " (1)");
  }
  EXPECT_EQ(renamed_files(m, committed, "/d").size(), kMaxRenamedListed);
}

}  // namespace
}  // namespace vhb::transfer
