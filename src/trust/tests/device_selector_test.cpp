#include "trust/device_selector.hpp"

#include <gtest/gtest.h>

#include "trust/tests/trust_fixtures.hpp"

namespace vhb::trust {
namespace {

using namespace test;

DeviceMap devices_named(const std::vector<std::pair<std::uint8_t, std::string>>& named) {
  DeviceMap map;
  for (const auto& [seed, name] : named) {
    TrustedDevice d;
    d.info = device_info(seed);
    d.display_name = name;
    map.emplace(d.info.device_id, d);
  }
  return map;
}

std::string id_text(std::uint8_t seed) { return identity::encode_device_id(device_info(seed).device_id); }

std::string lower_bare(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The display name of the one device selected, or the error's text.
std::string select(const DeviceMap& map, std::string_view selector) {
  auto r = select_device(map, selector);
  return r ? (*r)->display_name : r.error().display();
}

TEST(DeviceSelector, Cases) {
  // Three devices whose ids begin with three different symbols.
  std::uint8_t a = 1, b = 2, c = 3;
  while (id_text(a)[0] == id_text(b)[0]) ++b;
  c = static_cast<std::uint8_t>(b + 1);
  while (id_text(c)[0] == id_text(a)[0] || id_text(c)[0] == id_text(b)[0]) ++c;
  const auto map = devices_named({{a, "Kitchen"}, {b, "Äpfel Laptop"}, {c, "kitchen"}});
  const std::string ida = id_text(a), idb = id_text(b);

  EXPECT_EQ(select(map, ""), "no trusted device matches \"\"");
  EXPECT_EQ(select(map, " \t "), "no trusted device matches \" \t \"");
  EXPECT_EQ(select(map, "---"), "no trusted device matches \"---\"");
  EXPECT_EQ(select(map, "nothing like it"), "no trusted device matches \"nothing like it\"");
  // A name shared by two devices is ambiguous, even when an id prefix would single one out.
  EXPECT_EQ(select(map, " KITCHEN "), "\" KITCHEN \" matches more than one device; use more of the id");
  // Names compare lower-cased as wholes, non-ASCII letters included.
  EXPECT_EQ(select(map, "äPFEL laptop"), "Äpfel Laptop");
  EXPECT_EQ(select(map, "Äpfel"), "no trusted device matches \"Äpfel\"");
  // Id prefixes in any case, with or without dashes; one symbol is enough when it is unique.
  EXPECT_EQ(select(map, idb.substr(0, 7)), "Äpfel Laptop");
  EXPECT_EQ(select(map, lower_bare(idb).substr(0, 9)), "Äpfel Laptop");
  EXPECT_EQ(select(map, "  " + ida + "  "), "Kitchen");
  EXPECT_EQ(select(map, lower_bare(ida)), "Kitchen");
  EXPECT_EQ(select(map, ida.substr(0, 1) + "-" + ida.substr(1, 3)), "Kitchen") << "dashes anywhere";
  // No folding beyond lower case: O is not 0, I and L are not 1.
  EXPECT_EQ(select(map, "O"), "no trusted device matches \"O\"");
}

TEST(DeviceSelector, AnExactIdMatchBeatsAnyDisplayName) {
  // One device names itself like another device's full id, in every spelling.
  const std::string victim = id_text(5);
  for (const std::string& impostor_name : {victim, lower_bare(victim)}) {
    const auto map = devices_named({{5, "Victim"}, {6, impostor_name}});
    EXPECT_EQ(select(map, victim), "Victim") << impostor_name;
    EXPECT_EQ(select(map, lower_bare(victim)), "Victim") << impostor_name;
  }
  // A display name still wins over an id prefix.
  const auto map = devices_named({{5, "Victim"}, {6, victim.substr(0, 5)}});
  EXPECT_EQ(select(map, victim.substr(0, 5)), victim.substr(0, 5));
}

}  // namespace
}  // namespace vhb::trust
