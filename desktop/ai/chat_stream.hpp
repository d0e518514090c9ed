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

// What one answer may make the reader hold and read. A data line carries one
// event of a few words; even a server that sends a whole answer as a single
// event stays far below the line cap (32,000 tokens are about 128 KiB of
// text, under 1 MiB with every character escaped). The answer cap is about
// 200,000 events of a verbose provider, more than any model's longest answer.
struct AnswerCaps {
  std::size_t line = std::size_t{1} << 20;     // bytes of one line, its line feed not counted
  std::size_t answer = std::size_t{64} << 20;  // bytes of the whole streamed body
};

// Reads the streamed body chunk by chunk. Lines are split on the raw bytes
// (a line feed is never part of a longer UTF-8 sequence), so a character cut
// between chunks is decoded whole. Each byte is looked at once: only the
// unfinished line is kept, and a line feed is searched for in new bytes only.
class AnswerStreamReader {
 public:
  explicit AnswerStreamReader(bool anthropic, AnswerCaps caps = {}) : anthropic_(anthropic), caps_(caps) {}

  // Passes each piece of text to `on_delta` at once; true once the answer has
  // ended (the rest of the stream is not read). A line longer than the line
  // cap, or a body longer than the answer cap, ends the answer with an error
  // as a broken connection does: the lines before it count, nothing after.
  bool feed(std::span<const std::uint8_t> chunk, const std::function<void(std::string)>& on_delta);
  bool ended() const { return ended_; }
  // The end so far; at the end of the stream an unfinished last line is dropped.
  AnswerEnd end() const { return {error_, error_ ? std::nullopt : stop_}; }
  // The bytes of the unfinished line held now (at most the line cap).
  std::size_t held() const { return pending_.size(); }

 private:
  void take_line(std::string_view line, const std::function<void(std::string)>& on_delta);
  void read_line(std::string_view line, const std::function<void(std::string)>& on_delta);
  void fail(std::string text);

  bool anthropic_;
  AnswerCaps caps_;
  bool ended_ = false;
  std::size_t read_ = 0;  // bytes of the body taken so far
  std::string pending_;   // the unfinished line, without a line feed
  std::optional<std::string> error_;
  std::optional<std::string> stop_;
};

// The text of a reply whose status is not a success.
std::string describe_error_reply(int status, std::string_view body);

// The names of a model list reply, sorted and without repeats; the error is
// the reading's text.
boost::system::result<std::vector<std::string>, std::string> read_model_list(std::string_view body);

}  // namespace vhb::ai
