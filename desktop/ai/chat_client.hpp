#pragma once
// The running chats of the desktop: each answer is a task of its own that
// streams the provider's reply to the window as "ai-delta" events and ends
// with one "ai-done"; any of them can be cancelled by its id.
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_key_store.hpp"
#include "ai/chat_stream.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::ai {

// How events leave for the window: "ai-delta" {id, text} and "ai-done"
// {id, error, stop}. Failures to deliver are ignored.
struct AiEvents {
  std::function<void(const std::string& id, const std::string& text)> delta;
  std::function<void(const std::string& id, const std::optional<std::string>& error,
                     const std::optional<std::string>& stop)>
      done;
};

struct ChatEntry;

struct AiLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds model_list{20000};
  // A stream that sends nothing for this long is lost.
  std::chrono::milliseconds chat_idle{300000};
};

// What a model list asks, checked before anything is sent.
struct ModelQuery {
  const AiProvider* provider = nullptr;
  std::string base;
  std::optional<std::string> key;
};

// One per application; tasks hold it while they run.
class AiState : public std::enable_shared_from_this<AiState> {
 public:
  AiState(rt::Executor io, std::shared_ptr<AiKeyStore> keys, std::filesystem::path data_dir, AiEvents events,
          AiLimits limits = {});
  ~AiState();

  // Checks the provider, its address, model and key and the conversation,
  // then starts the answer; on an error nothing starts and nothing is sent.
  boost::system::result<void, std::string> resolve_ai_endpoint(const std::string& id, const std::string& provider,
                                                               std::vector<ChatMessage> messages,
                                                               std::optional<std::string> system);
  // True when a running chat was stopped: its "ai-done" (stop "cancelled")
  // is then the last event of that id.
  bool cancel_chat(const std::string& id);

  // The model list in two steps: the checks (settings and credential store,
  // blocking) on the caller's thread, then the request on the runtime.
  boost::system::result<ModelQuery, std::string> prepare_model_list(const std::string& provider);
  rt::Task<boost::system::result<std::vector<std::string>, std::string>> fetch_models(ModelQuery query);

  AiKeyStore& keys() { return *keys_; }
  // The thread every call of the key store runs on: the store may wait for
  // the user (an unlock prompt), and nothing else waits behind it.
  const rt::WorkerPool& key_store_thread() const { return key_store_thread_; }
  // Ends the key store's waits and joins its thread; at quit.
  void stop_key_store();
  const std::filesystem::path& data_dir() const { return data_dir_; }
  rt::Executor io() const { return io_; }

 private:
  rt::Task<void> run_chat(ChatJob job, std::shared_ptr<ChatEntry> entry);
  void finish(const std::string& id, const std::shared_ptr<ChatEntry>& entry, const AnswerEnd& end);

  rt::Executor io_;
  std::shared_ptr<AiKeyStore> keys_;
  std::filesystem::path data_dir_;
  AiEvents events_;
  AiLimits limits_;
  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<ChatEntry>> chat_registry_;
  rt::WorkerPool key_store_thread_{1};
};

}  // namespace vhb::ai
