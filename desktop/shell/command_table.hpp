#pragma once
// The window's command table: one row per command the page invokes by name.
// A row's arguments are one record, described next to its handler the way
// every record is (codec_record), and read from the page's object of named
// arguments before the handler runs; the handler answers through `done`.
// The rows of an area are one file, <area>_commands.cpp, with an
// add_<area>_commands that sets them here.
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/api.hpp"
#include "rt/task.hpp"
#include "shell/command_context.hpp"

namespace vhb::shell {

// The arguments of a command that reads none: what the page sends is not looked at.
struct NoArgs {};
constexpr auto codec_record(codec::tag<NoArgs>) { return codec::record<NoArgs>("NoArgs"); }

// The one argument of the rows that open an address.
struct UrlArgs {
  std::string url;
};
constexpr auto codec_record(codec::tag<UrlArgs>) {
  return codec::record<UrlArgs>("UrlArgs", codec::field("url", &UrlArgs::url));
}

// The record A read from `args` field by field in its declared order, each
// through its field's codec: the first refusal is the invalid-args text of
// that field. A missing optional (or a field with default_if_missing) keeps
// its default; keys the record does not name are not looked at.
template <class A>
boost::system::result<A, std::string> read_command_args(const nlohmann::json& args, std::string_view command) {
  using Read = boost::system::result<A, std::string>;
  static constexpr auto info = codec_record(codec::tag<A>{});
  A out{};
  std::string refused;
  auto read_field = [&](const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
      if (auto it = args.find(field.name); it != args.end()) value = &*it;
    }
    if (value == nullptr) {
      if (codec::is_optional<typename Field::member_type>::value || field.options.default_if_missing) return true;
      refused = invalid_args_text(field.name, command, codec::missing_field(field.name).message);
      return false;
    }
    codec::JsonValueReader reader(*value);
    if (auto read = Field::codec::read(reader, out.*field.member); !read) {
      refused = invalid_args_text(field.name, command, read.error().message);
      return false;
    }
    return true;
  };
  const bool complete = std::apply([&](const auto&... fields) { return (read_field(fields) && ...); }, info.fields);
  if (!complete) return Read(boost::system::in_place_error, std::move(refused));
  return Read(boost::system::in_place_value, std::move(out));
}

template <class A>
using CommandHandler = void (*)(const CommandContext&, A, CommandDone);
// For the rows whose arguments another library's reader takes whole (the
// local API request, the shell preferences, the language).
using RawCommandHandler = void (*)(const CommandContext&, const nlohmann::json& args, CommandDone);
// False where this build or set-up lacks what a row needs: the row answers
// "<name> is not available in this build" before reading its arguments.
using CommandAvailable = bool (*)(const CommandContext&);

class CommandTable {
 public:
  struct Row {
    std::function<void(const CommandContext&, const nlohmann::json&, CommandDone)> run;
    // The row's argument reading alone, without its effects (the fuzz target's).
    std::function<boost::system::result<void, std::string>(const nlohmann::json&)> read;
    CommandAvailable available = nullptr;
  };

  template <class A>
  void set(std::string_view name, CommandHandler<A> handler, CommandAvailable available = nullptr) {
    std::string command(name);
    Row row;
    row.run = [handler, command](const CommandContext& context, const nlohmann::json& args, CommandDone done) {
      auto read = read_command_args<A>(args, command);
      if (!read) return done(command_error(std::move(read).error()));
      handler(context, std::move(*read), std::move(done));
    };
    row.read = [command](const nlohmann::json& args) -> boost::system::result<void, std::string> {
      auto read = read_command_args<A>(args, command);
      if (!read) return read.error();
      return {};
    };
    row.available = available;
    rows_[std::move(command)] = std::move(row);
  }
  void set_raw(std::string_view name, RawCommandHandler handler, CommandAvailable available = nullptr);

  // None for a name no area set.
  const Row* find(std::string_view name) const;
  // Looks the row up and runs it; an unknown name answers "unknown command `x`".
  void run(const CommandContext& context, std::string_view name, const nlohmann::json& args, CommandDone done) const;

 private:
  std::map<std::string, Row, std::less<>> rows_;
};

// The areas; a new area adds its line here and in the table's assembly.
void add_ai_commands(CommandTable& table);
void add_edge_commands(CommandTable& table);
void add_path_commands(CommandTable& table);
void add_site_commands(CommandTable& table);
void add_update_commands(CommandTable& table);
void add_network_commands(CommandTable& table);
void add_rpc_commands(CommandTable& table);
void add_desktop_commands(CommandTable& table);

// The table every command goes through, assembled once.
const CommandTable& command_table();

// The answers the rows share: null or the failure's text.
void reply_null_or(CommandDone& done, boost::system::result<void, std::string> opened);
// A task's text reply (or error) handed to `done` on the runtime.
void reply_from(const CommandContext& context, rt::Task<boost::system::result<std::string, std::string>> task,
                CommandDone done);

}  // namespace vhb::shell
