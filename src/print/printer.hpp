#pragma once
// One printer of the device that prints.
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::print {

struct Printer {
  std::string name{};  // as the print system knows it
  std::optional<std::string> description{};
  std::optional<std::string> location{};
  bool is_default = false;
  bool online = false;
  std::optional<bool> color{};   // none when the listing cannot tell
  std::optional<bool> duplex{};  // none when the listing cannot tell
  std::vector<std::string> papers{};

  bool operator==(const Printer&) const = default;
};

constexpr auto codec_record(codec::tag<Printer>) {
  return codec::record<Printer>(
      "Printer", codec::field("name", &Printer::name), codec::field("description", &Printer::description),
      codec::field("location", &Printer::location), codec::field("is_default", &Printer::is_default),
      codec::field("online", &Printer::online), codec::field("color", &Printer::color),
      codec::field("duplex", &Printer::duplex), codec::field("papers", &Printer::papers, {.default_if_missing = true}));
}

}  // namespace vhb::print
