#include "shell/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <fmt/format.h>

#include "ai/ai_settings.hpp"
#include "codec/api.hpp"
#include "codec/error.hpp"
#include "node/node_config.hpp"
#include "platform/data_dir.hpp"
#include "productivity/received_paths.hpp"
#include "productivity/shell_notifications.hpp"
#include "shell/network_commands.hpp"
#include "shell_core/shell_commands.hpp"
#include "shell/site_addresses.hpp"
#include "shell_core/ui_lang.hpp"
#include "shell/update_commands.hpp"
#include "url/percent_encoding.hpp"
#include "url/url_parser.hpp"

namespace vhb::shell {

namespace {

using nlohmann::json;

// The local API methods the window never calls: refused here so that a page
// gone wrong cannot stop the node or inject input through the window.
constexpr std::array<std::string_view, 9> kNotForTheWindow = {
    "status",       "discovered",      "send_notification", "input_start", "input_events",
    "input_stop",   "resend_transfer", "history_has_path",  "shutdown"};



// One message of a conversation: {"role", "content"} or [role, content].
boost::system::result<void, std::string> check_chat_messages(const json& messages) {
  if (!messages.is_array()) return codec::invalid_type(messages.type_name(), "a sequence").display();
  for (const auto& message : messages) {
    if (message.is_array()) {
      if (message.size() != 2 || !message[0].is_string() || !message[1].is_string()) {
        return codec::invalid_type("sequence", "struct ChatMessage").display();
      }
      continue;
    }
    if (!message.is_object()) return codec::invalid_type(message.type_name(), "struct ChatMessage").display();
    for (std::string_view key : {"role", "content"}) {
      auto it = message.find(key);
      if (it == message.end()) return codec::missing_field(key).display();
      if (!it->is_string()) return codec::invalid_type(it->type_name(), "a string").display();
    }
  }
  return {};
}

void reply_null_or(CommandDone& done, boost::system::result<void, std::string> opened);

// A task's text reply (or error) handed to `done` on the runtime.
void reply_from(const CommandContext& context, rt::Task<boost::system::result<std::string, std::string>> task,
                CommandDone done) {
  boost::asio::co_spawn(
      context.io,
      [task = std::move(task), done = std::move(done)]() mutable -> rt::Task<void> {
        auto result = co_await std::move(task);
        done(result ? command_reply(std::move(*result)) : command_error(result.error()));
      },
      boost::asio::detached);
}

// A path command's action, on the runtime; its failure's text is the reply.
void spawn_path_command(const CommandContext& context, rt::Task<productivity::ActionResult> action, CommandDone done) {
  boost::asio::co_spawn(
      context.io,
      [action = std::move(action), done = std::move(done)]() mutable -> rt::Task<void> {
        auto acted = co_await std::move(action);
        if (acted) {
          done(command_reply(std::string(kNullReply)));
        } else {
          done(command_error(acted.error()));
        }
      },
      boost::asio::detached);
}

std::vector<ai::ChatMessage> chat_messages(const json& messages) {
  std::vector<ai::ChatMessage> out;
  for (const auto& m : messages) {
    if (m.is_array()) {
      out.push_back({m[0].get<std::string>(), m[1].get<std::string>()});
    } else {
      out.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
    }
  }
  return out;
}

// The AI and screen-edge rows; false for any other command.
bool ai_and_edge_command(const CommandContext& context, std::string_view name, const json& args, CommandDone& done) {
  if (name == "edge_status") {
    done(command_reply(context.edge->current_edge_status()));
  } else if (name == "edge_start") {
    auto device = read_arg<std::string>(args, name, "device");
    if (!device) return done(command_error(device.error())), true;
    auto side = read_arg<feature::EdgeSide>(args, name, "side");
    if (!side) return done(command_error(side.error())), true;
    reply_from(context, context.edge->start_edge_crossing(*device, *side), std::move(done));
  } else if (name == "edge_stop") {
    reply_from(context, context.edge->edge_stop(), std::move(done));
  } else if (name == "ai_catalog") {
    done(command_reply(ai::build_ai_catalog(context.ai->keys(), context.ai->data_dir()).dump()));
  } else if (name == "ai_configure") {
    auto provider = read_arg<std::string>(args, name, "provider");
    if (!provider) return done(command_error(provider.error())), true;
    ai::AiConfigChange change{*provider, {}, {}, {}};
    for (auto [arg, slot] : {std::pair{"key", &change.key}, {"model", &change.model}, {"base", &change.base}}) {
      auto value = read_arg<std::optional<std::string>>(args, name, arg);
      if (!value) return done(command_error(value.error())), true;
      *slot = std::move(*value);
    }
    auto saved = ai::save_ai_config(context.ai->keys(), context.ai->data_dir(), change);
    done(saved ? command_reply(std::string(kNullReply)) : command_error(saved.error()));
  } else if (name == "ai_models") {
    auto provider = read_arg<std::string>(args, name, "provider");
    if (!provider) return done(command_error(provider.error())), true;
    auto query = context.ai->prepare_model_list(*provider);
    if (!query) return done(command_error(query.error())), true;
    auto listing = [](std::shared_ptr<ai::AiState> state, ai::ModelQuery q)
        -> rt::Task<boost::system::result<std::string, std::string>> {
      auto fetching = state->fetch_models(std::move(q));
      auto names = co_await std::move(fetching);
      if (!names) co_return boost::system::result<std::string, std::string>(boost::system::in_place_error, names.error());
      co_return boost::system::result<std::string, std::string>(boost::system::in_place_value, json(*names).dump());
    };
    reply_from(context, listing(context.ai, std::move(*query)), std::move(done));
  } else if (name == "ai_cancel") {
    auto id = read_arg<std::string>(args, name, "id");
    if (!id) return done(command_error(id.error())), true;
    done(command_reply(context.ai->cancel_chat(*id) ? "true" : "false"));
  } else if (name == "ai_open_web") {
    auto id = read_arg<std::string>(args, name, "id");
    if (!id) return done(command_error(id.error())), true;
    auto app = ai::find_web_app(*id);
    if (!app) return done(command_error(app.error())), true;
    reply_null_or(done, context.open_ai_web("ai-" + *id, std::string((*app)->url),
                                            std::string((*app)->name) + " — Vantler Hub"));
  } else {
    return false;
  }
  return true;
}

void reply_null_or(CommandDone& done, boost::system::result<void, std::string> opened) {
  if (!opened) return done(command_error(opened.error()));
  done(command_reply(std::string(kNullReply)));
}

std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return url::percent_decode(plus_as_space);
}

bool query_names_app(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "id" &&
        form_decode(pair.substr(eq + 1)) == kAppIdentifier) {
      return true;
    }
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

std::string joined_path(const url::ParsedUrl& parsed) {
  std::string path;
  for (const auto& segment : parsed.segments) path += "/" + segment;
  return path;
}

}  // namespace

bool is_openable_site_url(std::string_view text, std::string* normalised) {
  auto parsed = url::parse_url(text);
  if (!parsed) return false;
  if (parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() || parsed->port ||
      !parsed->host) {
    return false;
  }
  const std::string& host = *parsed->host;
  bool allowed = host == kProductSiteHost || host == kMakerSiteHost || host == kBusinessRegistryHost ||
                 (host == kAppStoreHost && joined_path(*parsed) == kAppStorePath && query_names_app(parsed->query));
  if (allowed && normalised) *normalised = parsed->serialise();
  return allowed;
}

std::string download_page_url(std::string_view lang) {
  // The site has a page for each UI language, by its exact code.
  return fmt::format("{}/{}/#download", kProductSiteBase, ui_lang_from_code(lang) ? lang : "en");
}

boost::system::result<agent::Request, std::string> read_rpc_request(const json& req) {
  auto request = agent::read_request(req, agent::Entry::desktop);
  if (!request) return "bad request: " + request.error().display();
  std::string_view method = request->method_name();
  if (std::find(kNotForTheWindow.begin(), kNotForTheWindow.end(), method) != kNotForTheWindow.end()) {
    return fmt::format("bad request: {} is not available to the desktop window", method);
  }
  return std::move(*request);
}

void show_shell_notification(const CommandContext& context, productivity::DesktopNotification notification) {
  productivity::show_notification(
      context.workers, std::move(notification), productivity::installed_desktop_entry(kAppIdentifier),
      [io = context.io, bridge = context.bridge, files = context.files, hooks = context.notification_hooks](
          std::string action) {
        boost::asio::co_spawn(io, productivity::run_notification_action(bridge->backend(), std::move(action), files, hooks),
                              boost::asio::detached);
      });
}

void desktop_invoke_handler(const CommandContext& context, std::string_view name, const json& args,
                            CommandDone done) {
  if (name == "rpc") {
    auto it = args.is_object() ? args.find("req") : args.end();
    if (it == args.end()) return done(command_error(invalid_args_text("req", name, codec::missing_field("req").display())));
    auto request = read_rpc_request(*it);
    if (!request) return done(command_error(request.error()));
    // The read lock is held only for the clone; the call finishes on it even
    // when the relay replaces the back end meanwhile.
    agent::Backend backend = context.bridge->backend();
    boost::asio::co_spawn(
        context.io,
        [backend = std::move(backend), request = std::move(*request), done = std::move(done)]() -> rt::Task<void> {
          auto asking = agent::agent_request(backend, request);
          auto reply = co_await std::move(asking);
          if (reply) {
            done(command_reply(reply->dump()));
          } else {
            done(command_error(reply.error()));
          }
        },
        boost::asio::detached);
    return;
  }
  if (name == "desktop_info") {
    auto downloads = node::user_downloads_dir();
    auto download_dir = node::default_download_dir(platform::data_dir(), downloads);
    json reply = json::object();
    reply["backup_dir"] = node::default_backup_dir(node::user_pictures_dir(), download_dir).string();
    reply["edge_supported"] = true;
    return done(command_reply(reply.dump()));
  }
  if (name == "network_hint") {
    boost::asio::co_spawn(
        context.io,
        [done = std::move(done)]() -> rt::Task<void> {
          auto checking = rt::run_blocking(network_check_workers(), [] { return check_desktop_network(); });
          auto checked = co_await std::move(checking);
          // A check that could not run answers as one that found nothing.
          done(command_reply((checked ? *checked : updater::NetworkHint{}).serialize()));
        },
        boost::asio::detached);
    return;
  }
  if (name == "open_network_settings") {
    auto firewall = read_arg<bool>(args, name, "firewall");
    if (!firewall) return done(command_error(firewall.error()));
    return reply_null_or(done, open_network_settings(*firewall));
  }
  if (name == "take_pending_send") {
    auto pending = context.bridge->take_pending_send();
    if (!pending) return done(command_reply(std::string(kNullReply)));
    return done(command_reply(send_request_json(*pending).dump()));
  }
  if (name == "update_open_download") {
    auto lang = read_arg<std::string>(args, name, "lang");
    if (!lang) return done(command_error(lang.error()));
    return reply_null_or(done, context.open_url(download_page_url(*lang)));
  }
  if (name == "open_site_url") {
    auto text = read_arg<std::string>(args, name, "url");
    if (!text) return done(command_error(text.error()));
    std::string normalised;
    if (!is_openable_site_url(*text, &normalised)) return done(command_error(std::string("this link cannot be opened")));
    return reply_null_or(done, context.open_url(normalised));
  }
  if (name == "ai_open_browser") {
    auto text = read_arg<std::string>(args, name, "url");
    if (!text) return done(command_error(text.error()));
    if (!ai::is_ai_page(*text)) return done(command_error(std::string("not an AI page this app knows")));
    return reply_null_or(done, context.open_url(*text));
  }
  if (name == "ai_chat") {
    for (std::string_view arg : {"id", "provider"}) {
      if (auto text = read_arg<std::string>(args, name, arg); !text) return done(command_error(text.error()));
    }
    auto messages = args.is_object() ? args.find("messages") : args.end();
    if (messages == args.end()) return done(command_error(invalid_args_text("messages", name, codec::missing_field("messages").display())));
    if (auto checked = check_chat_messages(*messages); !checked) return done(command_error(invalid_args_text("messages", name, checked.error())));
    if (auto system = args.find("system"); system != args.end() && !system->is_null() && !system->is_string()) {
      return done(command_error(invalid_args_text("system", name, codec::invalid_type(system->type_name(), "a string").display())));
    }
    std::optional<std::string> system;
    if (auto it = args.find("system"); it != args.end() && it->is_string()) system = it->get<std::string>();
    auto started = context.ai->resolve_ai_endpoint(args["id"].get<std::string>(), args["provider"].get<std::string>(),
                                                   chat_messages(*messages), std::move(system));
    return reply_null_or(done, std::move(started));
  }
  if (ai_and_edge_command(context, name, args, done)) return;
  if (name == "set_ui_lang") {
    return done(set_ui_lang(args, context.data_dir, [](UiLang) {}));
  }
  if (name == "reveal_path" || name == "reveal_history_file" || name == "open_history_file") {
    auto path = read_arg<std::string>(args, name, "path");
    if (!path) return done(command_error(path.error()));
    agent::Backend backend = context.bridge->backend();
    if (name == "reveal_path") {
      const auto backup_dir = node::desktop_node_config(node::user_downloads_dir()).backup_dir;
      return spawn_path_command(context, productivity::reveal_path(std::move(backend), *path, backup_dir, context.files),
                                std::move(done));
    }
    if (name == "reveal_history_file") {
      return spawn_path_command(context, productivity::reveal_received_path(std::move(backend), *path, context.files),
                                std::move(done));
    }
    return spawn_path_command(context, productivity::open_received_path(std::move(backend), *path, context.files),
                              std::move(done));
  }
  if (name == "test_notification") {
    // Shown whatever the notification switches say; its button opens the history.
    show_shell_notification(context, productivity::test_notification(context.shell->ui_lang()));
    return done(command_reply(std::string(kNullReply)));
  }
  if (name == "shell_prefs") return done(shell_prefs(*context.shell));
  if (name == "set_shell_prefs") {
    return done(set_shell_prefs(args, *context.shell, *context.shortcuts, context.schedule_tray_rebuild));
  }
  if (update_command(context.updater, name, args, done)) return;
  done(command_error(fmt::format("unknown command `{}`", name)));
}

}  // namespace vhb::shell
