/*
 * Checks, with a table of paths, which file names count as safe to open, going by the name alone.
 */
#include "platform/safe_to_open.hpp"

#include <gtest/gtest.h>

namespace vhb::platform {
namespace {

// Only the last extension decides: "a.pdf.exe" is refused while "a.exe.pdf" passes. A leading dot
// starts no extension, so ".png" is refused like a name without one.
TEST(SafeToOpen, ByTheFinalExtensionWithoutCase) {
  const struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"a.JPG", true},     {"/x/y/photo.jpeg", true}, {"a.tar.gz", false},  {".png", false},   {"README", false},
      {"x.hwpx", true},    {"name.", false},          {"setup.exe", false}, {"run.sh", false}, {"macro.docm", false},
      {"old.doc", false},  {"notes.Md", true},        {"..", false},        {"/dir/", false},  {"a.pdf.exe", false},
      {"a.exe.pdf", true}, {"clip.\xff\xfe", false},  {"song.OPUS", true},  {"x.3gp", true},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_to_open(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace vhb::platform
