// The AI rows: the catalog and its settings, the chats and the web chat pages.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <optional>
#include <string>
#include <vector>

#include "ai/ai_settings.hpp"
#include "codec/error.hpp"
#include "codec/json_any.hpp"
#include "rt/worker_pool.hpp"
#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

using nlohmann::json;

// The credential store may wait on the user for as long as the keyring's
// unlock prompt stays open: every row that reads or writes it does its work
// on the key store's thread, never the window's, and answers from there.
void on_key_store(const CommandContext& context, std::function<CommandReply()> work, CommandDone done) {
  // Everything the coroutine needs is moved into it, because `context` is a reference and this
  // function returns without waiting for the work. co_spawn keeps the lambda, and with it
  // `working` and `done`, alive until the coroutine ends.
  auto working = rt::run_blocking(context.ai->key_store_thread(), std::move(work));
  boost::asio::co_spawn(
      context.io,
      [working = std::move(working), done = std::move(done)]() mutable -> rt::Task<void> {
        auto reply = co_await std::move(working);
        done(reply ? std::move(*reply) : command_error(std::string("the program is quitting")));
      },
      boost::asio::detached);
}

CommandReply null_or(const boost::system::result<void, std::string>& outcome) {
  return outcome ? command_reply(std::string(kNullReply)) : command_error(outcome.error());
}

// One message of a conversation: {"role", "content"} or [role, content].
boost::system::result<void, std::string> check_chat_messages(const json& messages) {
  // A refusal is returned as its text, which becomes the error since the result's value is void.
  // An empty array passes, as the loop then has nothing to refuse.
  if (!messages.is_array()) return codec::invalid_type(messages.type_name(), "a sequence").display();
  for (const auto& message : messages) {
    if (message.is_array()) {
      // A pair needs exactly two strings: ["user"] and ["user", 5] are both refused, with the same
      // text for either fault.
      if (message.size() != 2 || !message[0].is_string() || !message[1].is_string()) {
        return codec::invalid_type("sequence", "struct ChatMessage").display();
      }
      continue;
    }
    if (!message.is_object()) return codec::invalid_type(message.type_name(), "struct ChatMessage").display();
    // The role is looked up first, so {} is refused for a missing role and {"role": "user"} for
    // missing content. Further keys are ignored.
    for (std::string_view key : {"role", "content"}) {
      auto it = message.find(key);
      if (it == message.end()) return codec::missing_field(key).display();
      if (!it->is_string()) return codec::invalid_type(it->type_name(), "a string").display();
    }
  }
  return {};
}

// Only for input that check_chat_messages accepted: on a const json, operator[] with an absent key
// is undefined behaviour, and get<std::string> throws on another kind. Both shapes give the same
// ChatMessage, in the order sent.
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
  // Null when the page leaves it out, through default_if_missing; ai_chat treats that like an
  // explicit null.
  json system;
};
constexpr auto codec_record(codec::tag<AiChatArgs>) {
  return codec::record<AiChatArgs>("AiChatArgs", codec::field("id", &AiChatArgs::id),
                                   codec::field("provider", &AiChatArgs::provider),
                                   codec::field("messages", &AiChatArgs::messages),
                                   codec::field("system", &AiChatArgs::system, {.default_if_missing = true}));
}

// Both checks run and answer on the calling thread, messages before system, so a malformed request
// never waits behind the keyring.
void ai_chat(const CommandContext& context, AiChatArgs args, CommandDone done) {
  // Has to match the name given in add_ai_commands: the handler is not told its own name, and the
  // refusals below quote it.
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
  on_key_store(
      context,
      [ai = context.ai, id = std::move(args.id), provider = std::move(args.provider),
       messages = chat_messages(args.messages), system = std::move(system)]() mutable {
        return null_or(ai->resolve_ai_endpoint(id, provider, std::move(messages), std::move(system)));
      },
      std::move(done));
}

void ai_catalog(const CommandContext& context, NoArgs, CommandDone done) {
  on_key_store(
      context, [ai = context.ai] { return command_reply(ai::build_ai_catalog(ai->keys(), ai->data_dir()).dump()); },
      std::move(done));
}

struct AiConfigureArgs {
  std::string provider;
  // This and the two fields below stay empty when the page omits them, and save_ai_config receives
  // them that way, so an omitted value remains distinct from a given one.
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
  // Filled by position: key, model and base have the same type here, so a changed order would
  // still compile and put values in the wrong fields.
  ai::AiConfigChange change{std::move(args.provider), std::move(args.key), std::move(args.model), std::move(args.base)};
  on_key_store(
      context,
      [ai = context.ai, change = std::move(change)] {
        return null_or(ai::save_ai_config(ai->keys(), ai->data_dir(), change));
      },
      std::move(done));
}

struct AiProviderArgs {
  std::string provider;
};
constexpr auto codec_record(codec::tag<AiProviderArgs>) {
  return codec::record<AiProviderArgs>("AiProviderArgs", codec::field("provider", &AiProviderArgs::provider));
}

using Listing = boost::system::result<std::string, std::string>;

// The checks read the key on the key store's thread; the request then runs on the runtime.
rt::Task<Listing> model_listing(std::shared_ptr<ai::AiState> state, std::string provider) {
  // `state` is a parameter held by value, so the coroutine's frame keeps the AI state alive across
  // both waits; the lambda holds its own copy for the worker.
  auto preparing = rt::run_blocking(state->key_store_thread(), [state, provider = std::move(provider)] {
    return state->prepare_model_list(provider);
  });
  auto prepared = co_await std::move(preparing);
  // There are two layers to unwrap: an empty `prepared` means the worker gave no result, while a
  // failed `query` carries the refusal of prepare_model_list. The in-place tags are needed because
  // value and error are both std::string, which a plain conversion could not tell apart.
  if (!prepared) co_return Listing(boost::system::in_place_error, std::string("the program is quitting"));
  auto query = std::move(*prepared);
  if (!query) co_return Listing(boost::system::in_place_error, query.error());
  auto fetching = state->fetch_models(std::move(*query));
  auto names = co_await std::move(fetching);
  if (!names) co_return boost::system::result<std::string, std::string>(boost::system::in_place_error, names.error());
  co_return boost::system::result<std::string, std::string>(boost::system::in_place_value, json(*names).dump());
}

void ai_models(const CommandContext& context, AiProviderArgs args, CommandDone done) {
  reply_from(context, model_listing(context.ai, std::move(args.provider)), std::move(done));
}

struct AiIdArgs {
  std::string id;
};
constexpr auto codec_record(codec::tag<AiIdArgs>) {
  return codec::record<AiIdArgs>("AiIdArgs", codec::field("id", &AiIdArgs::id));
}

void ai_cancel(const CommandContext& context, AiIdArgs args, CommandDone done) {
  done(command_reply(context.ai->cancel_chat(args.id) ? "true" : "false"));
}

void ai_open_web(const CommandContext& context, AiIdArgs args, CommandDone done) {
  // The page sends just an id; address and title come from the entry found for it, and an unknown
  // id opens nothing. An id of "x" gives the window label "ai-x".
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

// `set` deduces each row's argument record from its handler's second parameter. No row here passes
// an availability check, so none answers as unavailable.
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
