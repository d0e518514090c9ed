#pragma once
// The built records of the reply and push golden table, by case name. The
// table (reply_goldens.txt) holds each case's expected compact JSON text or
// "!" and its error text; reply_golden_check.py checks the table on its own.
#include <functional>
#include <string>
#include <vector>

#include "agent/replies.hpp"

namespace vhb::agent::test {

struct ReplyCase {
  std::string name;
  std::function<Reply()> write;
};

std::vector<ReplyCase> reply_cases();

// The first bytes of a camera frame of n bytes (0 to 3) in the table; the
// checker encodes the same bytes with Python's base64.
inline constexpr std::uint8_t kFrameBytes[] = {0xFB, 0xFF, 0xBF};

}  // namespace vhb::agent::test
