#pragma once
// The provider side of a chat, without any I/O: the request each API style
// sends, the reading of a streamed answer's server-sent event lines, the
// text of a refused request and the reading of a model list.
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai_catalog.hpp"

namespace vhb::ai {

inline constexpr std::string_view kAiUserAgent = "VantlerHub/0.5.16";

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatJob {
  std::string id;
  const AiProvider* provider = nullptr;
  std::string base;
  std::string model;
  std::optional<std::string> key;
  std::vector<ChatMessage> messages;
  std::optional<std::string> system;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ProviderRequest {
  std::string url;
  Headers headers;
  std::string body;
};

// With no key, no authentication header at all.
void add_auth_headers(Headers& headers, const AiProvider& provider, const std::optional<std::string>& key);
// The POST that asks for one streamed answer.
ProviderRequest chat_request(const ChatJob& job);

// The outcome an answer ends with: an error text, or the stop reason seen
// last ("length", "refusal"), none for a normal end.
struct AnswerEnd {
  std::optional<std::string> error;
  std::optional<std::string> stop;
};

// Reads the streamed body chunk by chunk. Lines are split on the raw bytes
// (a line feed is never part of a longer UTF-8 sequence), so a character cut
// between chunks is decoded whole.
class AnswerStreamReader {
 public:
  explicit AnswerStreamReader(bool anthropic) : anthropic_(anthropic) {}

  // Passes each piece of text to `on_delta` at once; true once the answer has
  // ended (the rest of the stream is not read).
  bool feed(std::span<const std::uint8_t> chunk, const std::function<void(std::string)>& on_delta);
  bool ended() const { return ended_; }
  // The end so far; at the end of the stream an unfinished last line is dropped.
  AnswerEnd end() const { return {error_, error_ ? std::nullopt : stop_}; }

 private:
  void read_line(std::string_view line, const std::function<void(std::string)>& on_delta);

  bool anthropic_;
  bool ended_ = false;
  std::string pending_;
  std::optional<std::string> error_;
  std::optional<std::string> stop_;
};

// The text of a reply whose status is not a success.
std::string describe_error_reply(int status, std::string_view body);

// The names of a model list reply, sorted and without repeats; the error is
// the reading's text.
boost::system::result<std::vector<std::string>, std::string> read_model_list(std::string_view body);

}  // namespace vhb::ai
