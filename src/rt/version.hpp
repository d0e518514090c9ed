#pragma once
// The program's version, in one place: `vantlerhub --version` prints it, the
// local API's status and state replies carry it, and the program names itself
// with it to the servers it talks to. The top-level CMakeLists.txt reads the
// project's version from the line below, so it stays a plain "X.Y.Z" literal.
#include <string_view>

namespace vhb::rt {

inline constexpr std::string_view kProgramVersion = "0.5.16";

}  // namespace vhb::rt
