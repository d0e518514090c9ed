#pragma once
// What every desktop command shares: a reply is one JSON value (as JSON
// text, its keys in the order written) or one error text shown unchanged;
// arguments are read by name from the JSON object of named arguments.
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "codec/api.hpp"

namespace vhb::shell {

using CommandReply = boost::system::result<std::string, std::string>;

inline constexpr std::string_view kNullReply = "null";

inline CommandReply command_error(std::string text) {
  return CommandReply(boost::system::in_place_error, std::move(text));
}
inline CommandReply command_reply(std::string json) {
  return CommandReply(boost::system::in_place_value, std::move(json));
}

// "invalid args `prefs` for command `set_shell_prefs`: " and the reader's reason.
inline std::string invalid_args_text(std::string_view arg, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The argument `name` of `command` read as T (an optional reads a missing
// key or null as none), or the invalid-args text.
template <class T>
boost::system::result<T, std::string> read_arg(const nlohmann::json& args, std::string_view command,
                                               std::string_view name) {
  using Read = boost::system::result<T, std::string>;
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(name); it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    if constexpr (codec::is_optional<T>::value) {
      return Read(boost::system::in_place_value);
    } else {
      return Read(boost::system::in_place_error, invalid_args_text(name, command, codec::missing_field(name).message));
    }
  }
  auto read = codec::from_json_value<T>(*value);
  if (!read) return Read(boost::system::in_place_error, invalid_args_text(name, command, read.error().message));
  return Read(boost::system::in_place_value, std::move(*read));
}

}  // namespace vhb::shell
