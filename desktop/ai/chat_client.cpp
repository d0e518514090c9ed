/*
 * Runs the assistant's chats and model lists over HTTP. resolve_ai_endpoint checks a request,
 * builds a job and starts run_chat as a task; text goes out as delta events, and the closing done
 * event comes from finish or cancel_chat, whichever sets over first. Running chats sit in
 * chat_registry_ under registry_mutex_, while a chat's events go out under its own emit_mutex; no
 * function here locks one while holding the other. A model list takes two steps:
 * prepare_model_list reads settings and key, then fetch_models does the network part.
 */
#include "ai/chat_client.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "ai/ai_settings.hpp"
#include "http/client.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"

namespace vhb::ai {

// A running chat. Its events are sent under `emit_mutex` and only while
// `over` is false, so that once a cancel has sent its "ai-done" nothing of
// the chat follows it, whatever thread its stream is read on.
struct ChatEntry {
  rt::CancellationToken token;
  rt::TaskHandle<void> task;
  std::mutex emit_mutex;
  bool over = false;
};

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

// An error page is kept up to this size for its text; the rest is read and dropped.
constexpr std::size_t kErrorBodyCap = 64 * 1024;

// What the stream's callbacks share with the task; they outlive an aborted task.
struct StreamState {
  explicit StreamState(bool anthropic) : reader(anthropic) {}
  int status = 0;
  // Tells a server that was not reached from a connection lost after the reply began.
  bool head = false;
  std::string error_body;
  AnswerStreamReader reader;
};

}  // namespace

AiState::AiState(rt::Executor io, std::shared_ptr<AiKeyStore> keys, std::filesystem::path data_dir, AiEvents events,
                 AiLimits limits)
    : io_(std::move(io)),
      keys_(std::move(keys)),
      data_dir_(std::move(data_dir)),
      events_(std::move(events)),
      limits_(limits) {}

AiState::~AiState() = default;

namespace {
constexpr auto kKeyStoreStopWait = std::chrono::seconds(3);
}  // namespace

void AiState::stop_key_store() {
  keys_->cancel_waits();
  // A store that ignores the cancel must not hold the quit either: the join
  // is awaited for a while, then left to the end of the process (the thread
  // that waits keeps a handle, so that nothing else joins the pool).
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  // The promise is shared, so a thread that finishes after the wait has run out still sets live
  // state. A future taken from a promise does not block when destroyed.
  std::thread([pool = key_store_thread_, joined] {
    pool.join();
    joined->set_value();
  }).detach();
  (void)done.wait_for(kKeyStoreStopWait);
}

// Besides resolving the address, this starts the chat; success means only that the task was
// spawned, and later failures arrive as a done event. The key is read before the registry is
// locked, so an open unlock prompt does not hold up other chats.
boost::system::result<void, std::string> AiState::resolve_ai_endpoint(const std::string& id,
                                                                      const std::string& provider_id,
                                                                      std::vector<ChatMessage> messages,
                                                                      std::optional<std::string> system) {
  auto provider = find_ai_provider(provider_id);
  if (!provider) return provider.error();
  const AiSettings settings = load_ai_settings(data_dir_);
  auto base = resolve_base_url(**provider, settings);
  if (!base) return base.error();
  auto saved = settings.providers.find(provider_id);
  if (saved == settings.providers.end() || !saved->second.model || saved->second.model->empty()) {
    return std::string("choose a model first");
  }
  auto key = read_ai_key(*keys_, **provider, settings);
  if ((*provider)->needs_key && !key) return std::string("save the API key first");
  if (messages.empty()) return std::string("invalid conversation");
  for (const auto& m : messages) {
    // A system role among the messages is refused; the system text travels separately in the job.
    if (m.role != "user" && m.role != "assistant") return std::string("invalid conversation");
  }
  ChatJob job{
      id, *provider, std::move(*base), *saved->second.model, std::move(key), std::move(messages), std::move(system)};
  // Held from the duplicate check to the insert, so two calls with the same id cannot both start.
  std::lock_guard lock(registry_mutex_);
  if (chat_registry_.contains(id)) return std::string("an answer with this id is already running");
  auto entry = std::make_shared<ChatEntry>();
  // Inserted before the lock goes: a task that ends at once still finds its entry.
  entry->task = rt::spawn(io_, run_chat(std::move(job), entry));
  chat_registry_.emplace(id, std::move(entry));
  return {};
}

bool AiState::cancel_chat(const std::string& id) {
  std::shared_ptr<ChatEntry> entry;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = chat_registry_.find(id);
    if (it == chat_registry_.end()) return false;
    // With the entry out of the registry, a second cancel returns false, and the id can be used
    // again before the old stream has ended.
    entry = std::move(it->second);
    chat_registry_.erase(it);
  }
  entry->token.cancel();
  entry->task.abort();
  // Waits for a text that is being sent at this moment, so the cancel's event comes after it.
  std::lock_guard emitting(entry->emit_mutex);
  // A chat whose own "ai-done" went out already keeps that one as its last.
  if (!entry->over) {
    entry->over = true;
    if (events_.done) events_.done(id, std::nullopt, std::string("cancelled"));
  }
  return true;
}

void AiState::finish(const std::string& id, const std::shared_ptr<ChatEntry>& entry, const AnswerEnd& end) {
  {
    // Events run with this mutex held, and it is not recursive: a handler must not call
    // cancel_chat for the same chat on its own thread.
    std::lock_guard emitting(entry->emit_mutex);
    if (entry->over) return;
    entry->over = true;
    if (events_.done) events_.done(id, end.error, end.error ? std::nullopt : end.stop);
  }
  std::lock_guard lock(registry_mutex_);
  auto it = chat_registry_.find(id);
  // The id may have been cancelled and reused since emit_mutex was released. If chat "7" ends, is
  // cancelled and is started anew in that gap, the entry found is the new one and must stay.
  if (it != chat_registry_.end() && it->second == entry) chat_registry_.erase(it);
}

rt::Task<void> AiState::run_chat(ChatJob job, std::shared_ptr<ChatEntry> entry) {
  // Keeps this object alive while the coroutine is suspended.
  auto self = shared_from_this();
  const std::string id = job.id;
  http::ClientOptions options;
  options.user_agent = std::string(kAiUserAgent);
  options.connect_timeout = limits_.connect;
  options.idle_timeout = limits_.chat_idle;
  auto client = http::Client::create(io_, options);
  if (!client) {
    finish(id, entry, {"could not reach the AI server: " + client.error().display(), std::nullopt});
    co_return;
  }
  ProviderRequest request = chat_request(job);
  auto stream = std::make_shared<StreamState>(job.provider->anthropic);
  http::Request r;
  r.method = "POST";
  r.url = std::move(request.url);
  r.headers = std::move(request.headers);
  r.body = std::move(request.body);
  r.cancel = entry->token;
  r.on_head = [stream](int status, std::optional<std::uint64_t>) {
    stream->status = status;
    stream->head = true;
    return true;
  };
  // Held weakly so that the sink does not keep the chat's entry alive by itself; once the entry is
  // gone, the sink returns false.
  std::weak_ptr<ChatEntry> weak = entry;
  auto events = events_;
  r.sink = [stream, weak, events, id](std::span<const std::uint8_t> bytes) {
    if (!is_success(stream->status)) {
      // The inner min keeps the unsigned subtraction from wrapping. With 65000 bytes held, room is
      // 536; at 65536 it is 0 and further bytes are dropped.
      const std::size_t room = kErrorBodyCap - std::min(kErrorBodyCap, stream->error_body.size());
      stream->error_body.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
      return true;
    }
    auto chat = weak.lock();
    if (!chat) return false;
    const bool ended = stream->reader.feed(bytes, [&](std::string text) {
      std::lock_guard emitting(chat->emit_mutex);
      // Checked for each piece of text, since a cancel may come between two pieces of one feed.
      if (!chat->over && events.delta) events.delta(id, text);
    });
    return !ended;
  };
  auto performing = (*client)->perform(std::move(r));
  auto reply = co_await std::move(performing);
  if (!reply) {
    // The token is cancelled in cancel_chat, which sends the done event itself, so none is sent
    // here.
    if (reply.error().kind() == http::HttpError::Kind::cancelled) co_return;
    std::string text = reply.error().display();
    if (!stream->head) {
      finish(id, entry, {"could not reach the AI server: " + text, std::nullopt});
    } else if (!is_success(stream->status)) {
      // The error page was cut short, so only the status is described.
      finish(id, entry, {describe_error_reply(stream->status, ""), std::nullopt});
    } else {
      finish(id, entry, {"connection lost: " + text, std::nullopt});
    }
    co_return;
  }
  if (!is_success(reply->status)) {
    finish(id, entry, {describe_error_reply(reply->status, stream->error_body), std::nullopt});
    co_return;
  }
  finish(id, entry, stream->reader.end());
}

// Makes the same checks as a chat but does not ask for a saved model. This part may block on the
// credential store; fetch_models does not touch it.
boost::system::result<ModelQuery, std::string> AiState::prepare_model_list(const std::string& provider_id) {
  auto provider = find_ai_provider(provider_id);
  if (!provider) return provider.error();
  const AiSettings settings = load_ai_settings(data_dir_);
  auto base = resolve_base_url(**provider, settings);
  if (!base) return base.error();
  auto key = read_ai_key(*keys_, **provider, settings);
  if ((*provider)->needs_key && !key) return std::string("save the API key first");
  return ModelQuery{*provider, std::move(*base), std::move(key)};
}

rt::Task<boost::system::result<std::vector<std::string>, std::string>> AiState::fetch_models(ModelQuery query) {
  using Listed = boost::system::result<std::vector<std::string>, std::string>;
  auto self = shared_from_this();
  http::ClientOptions options;
  options.user_agent = std::string(kAiUserAgent);
  options.connect_timeout = limits_.connect;
  options.timeout = limits_.model_list;
  auto client = http::Client::create(io_, options);
  if (!client) co_return Listed(boost::system::in_place_error, client.error().display());
  http::Request r;
  r.url = query.base + "/models";
  add_auth_headers(r.headers, *query.provider, query.key);
  auto performing = (*client)->perform(std::move(r));
  auto reply = co_await std::move(performing);
  if (!reply) co_return Listed(boost::system::in_place_error, reply.error().display());
  if (!is_success(reply->status)) {
    // No sink is set for this request, so the error page is taken from the reply's body.
    co_return Listed(boost::system::in_place_error, describe_error_reply(reply->status, reply->body));
  }
  co_return read_model_list(reply->body);
}

}  // namespace vhb::ai
