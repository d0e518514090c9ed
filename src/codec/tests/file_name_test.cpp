// The rule for names from elsewhere shown to a person; the received file's
// refusals on top of it are tested with the transfer library.
#include "codec/file_name.hpp"

#include <gtest/gtest.h>

namespace vhb::codec {
namespace {

TEST(CleanFileName, NamesAsAPersonMaySeeThem) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"invoice\u202E"
       "fdp.exe",
       "invoicefdp.exe"},  // the override would show "invoiceexe.pdf"
      {"\u2067report\u2069.pdf", "report.pdf"},
      {"a\\b/c.txt", "a_b_c.txt"},
      {"C:notes", "C_notes"},
      {"tab\there", "tab_here"},
      {"  spaced. . ", "spaced"},
      {"...", "_"},
      {"nul.txt", "_nul.txt"},
      {std::string("bad\xff.bin", 8), "bad\uFFFD.bin"},
      {"caf\u00e9 \u0928\u092e\u0938\u094d\u0924\u0947.md", "caf\u00e9 \u0928\u092e\u0938\u094d\u0924\u0947.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.name), c.shown) << c.name;
}

TEST(CleanFileName, LongNamesKeepAShortExtension) {
  const std::string stem(300, 'x');
  EXPECT_EQ(clean_file_name(stem + ".pdf"), std::string(kMaxFileNameBytes - 4, 'x') + ".pdf");
  EXPECT_EQ(clean_file_name(stem).size(), kMaxFileNameBytes);
}

}  // namespace
}  // namespace vhb::codec
