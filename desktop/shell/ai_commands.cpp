// The AI rows: the catalog and its settings, the chats and the web chat pages.
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_settings.hpp"
#include "codec/error.hpp"
#include "codec/json_any.hpp"
#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

using nlohmann::json;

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

// The conversation and the system text are checked by hand after reading:
// a message comes in either of two shapes, and the refusals name the
// JSON kinds the page sent.
struct AiChatArgs {
  std::string id;
  std::string provider;
  json messages;
  json system;
};
constexpr auto codec_record(codec::tag<AiChatArgs>) {
  return codec::record<AiChatArgs>("AiChatArgs", codec::field("id", &AiChatArgs::id),
                                 codec::field("provider", &AiChatArgs::provider),
                                 codec::field("messages", &AiChatArgs::messages),
                                 codec::field("system", &AiChatArgs::system, {.default_if_missing = true}));
}

void ai_chat(const CommandContext& context, AiChatArgs args, CommandDone done) {
  constexpr std::string_view kCommand = "ai_chat";
  if (auto checked = check_chat_messages(args.messages); !checked) {
    return done(command_error(invalid_args_text("messages", kCommand, checked.error())));
  }
  if (!args.system.is_null() && !args.system.is_string()) {
    return done(command_error(
        invalid_args_text("system", kCommand, codec::invalid_type(args.system.type_name(), "a string").display())));
  }
  std::optional<std::string> system;
  if (args.system.is_string()) system = args.system.get<std::string>();
  reply_null_or(done, context.ai->resolve_ai_endpoint(args.id, args.provider, chat_messages(args.messages),
                                                      std::move(system)));
}

void ai_catalog(const CommandContext& context, NoArgs, CommandDone done) {
  done(command_reply(ai::build_ai_catalog(context.ai->keys(), context.ai->data_dir()).dump()));
}

struct AiConfigureArgs {
  std::string provider;
  std::optional<std::string> key;
  std::optional<std::string> model;
  std::optional<std::string> base;
};
constexpr auto codec_record(codec::tag<AiConfigureArgs>) {
  return codec::record<AiConfigureArgs>("AiConfigureArgs", codec::field("provider", &AiConfigureArgs::provider),
                                      codec::field("key", &AiConfigureArgs::key),
                                      codec::field("model", &AiConfigureArgs::model),
                                      codec::field("base", &AiConfigureArgs::base));
}

void ai_configure(const CommandContext& context, AiConfigureArgs args, CommandDone done) {
  ai::AiConfigChange change{std::move(args.provider), std::move(args.key), std::move(args.model),
                            std::move(args.base)};
  auto saved = ai::save_ai_config(context.ai->keys(), context.ai->data_dir(), change);
  done(saved ? command_reply(std::string(kNullReply)) : command_error(saved.error()));
}

struct AiProviderArgs {
  std::string provider;
};
constexpr auto codec_record(codec::tag<AiProviderArgs>) {
  return codec::record<AiProviderArgs>("AiProviderArgs", codec::field("provider", &AiProviderArgs::provider));
}

rt::Task<boost::system::result<std::string, std::string>> model_listing(std::shared_ptr<ai::AiState> state,
                                                                         ai::ModelQuery query) {
  auto fetching = state->fetch_models(std::move(query));
  auto names = co_await std::move(fetching);
  if (!names) co_return boost::system::result<std::string, std::string>(boost::system::in_place_error, names.error());
  co_return boost::system::result<std::string, std::string>(boost::system::in_place_value, json(*names).dump());
}

void ai_models(const CommandContext& context, AiProviderArgs args, CommandDone done) {
  auto query = context.ai->prepare_model_list(args.provider);
  if (!query) return done(command_error(query.error()));
  reply_from(context, model_listing(context.ai, std::move(*query)), std::move(done));
}

struct AiIdArgs {
  std::string id;
};
constexpr auto codec_record(codec::tag<AiIdArgs>) { return codec::record<AiIdArgs>("AiIdArgs", codec::field("id", &AiIdArgs::id)); }

void ai_cancel(const CommandContext& context, AiIdArgs args, CommandDone done) {
  done(command_reply(context.ai->cancel_chat(args.id) ? "true" : "false"));
}

void ai_open_web(const CommandContext& context, AiIdArgs args, CommandDone done) {
  auto app = ai::find_web_app(args.id);
  if (!app) return done(command_error(app.error()));
  reply_null_or(done, context.open_ai_web("ai-" + args.id, std::string((*app)->url),
                                          std::string((*app)->name) + " — Vantler Hub"));
}

void ai_open_browser(const CommandContext& context, UrlArgs args, CommandDone done) {
  if (!ai::is_ai_page(args.url)) return done(command_error(std::string("not an AI page this app knows")));
  reply_null_or(done, context.open_url(args.url));
}

}  // namespace

void add_ai_commands(CommandTable& table) {
  table.set("ai_catalog", ai_catalog);
  table.set("ai_configure", ai_configure);
  table.set("ai_models", ai_models);
  table.set("ai_chat", ai_chat);
  table.set("ai_cancel", ai_cancel);
  table.set("ai_open_web", ai_open_web);
  table.set("ai_open_browser", ai_open_browser);
}

}  // namespace vhb::shell
