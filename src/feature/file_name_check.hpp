#pragma once
// The organisation's check of the name of a file about to be received:
// nothing when it may be received, else the refusal text. Folder sync and
// photo backup test every file they would save with it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vhb::feature {

using FileNameCheck = std::function<std::optional<std::string>(std::string_view name)>;

}  // namespace vhb::feature
