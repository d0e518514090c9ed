/*
 * Builds the JSON request for a chat in one of two API styles, chosen by the provider's anthropic
 * flag, and reads the replies. A streamed body enters through feed, which cuts it into lines;
 * take_line decodes each one and read_line turns it into a delta, a stop reason or the end. Once
 * ended_ is set, later bytes are ignored. Replies that are not streams go to describe_error_reply
 * or read_model_list, which hold no state. Provider JSON is parsed without exceptions, and lookups
 * go through member and string_member, so an unexpected shape reads as absent.
 */
#include "ai/chat_stream.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "codec/text.hpp"
#include "http/client.hpp"

namespace vhb::ai {

namespace {

using json = nlohmann::ordered_json;

// "1 MiB" for whole mebibytes, else the bytes.
std::string size_text(std::size_t bytes) {
  // 1048576 bytes give "1 MiB" and 1500 give "1500 bytes"; zero is a multiple too, so it is ruled
  // out to read "0 bytes".
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The models that may answer through the service's fallback.
bool has_fallback(std::string_view model) { return model == "claude-opus-5" || model == "claude-fable-5-1"; }

std::optional<std::string> system_prompt(const std::optional<std::string>& system) {
  if (!system) return std::nullopt;
  std::string_view trimmed = codec::trim_white_space(*system);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The pointer leads into value, so it is valid only while value lives; null means no such member
// or not an object.
const json* member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const json& value, const char* name) {
  const json* m = member(value, name);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void add_auth_headers(Headers& headers, const AiProvider& provider, const std::optional<std::string>& key) {
  if (!key) return;
  if (provider.anthropic) {
    headers.emplace_back("x-api-key", *key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    headers.emplace_back("Authorization", "Bearer " + *key);
  }
}

// job.provider must not be null. The system prompt goes into a field of its own in the Anthropic
// style, but in front of the conversation as a message in the other.
ProviderRequest chat_request(const ChatJob& job) {
  ProviderRequest request;
  json messages = json::array();
  const auto system = system_prompt(job.system);
  json body = json::object();
  body["model"] = job.model;
  if (job.provider->anthropic) {
    body["max_tokens"] = 32000;
    body["stream"] = true;
    for (const auto& m : job.messages) messages.push_back({{"role", m.role}, {"content", m.content}});
    body["messages"] = std::move(messages);
    if (system) body["system"] = *system;
    if (has_fallback(job.model)) {
      body["fallbacks"] = "default";
      request.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
    }
    request.url = job.base + "/messages";
  } else {
    body["stream"] = true;
    if (system) messages.push_back({{"role", "system"}, {"content", *system}});
    for (const auto& m : job.messages) messages.push_back({{"role", m.role}, {"content", m.content}});
    body["messages"] = std::move(messages);
    request.url = job.base + "/chat/completions";
  }
  add_auth_headers(request.headers, *job.provider, job.key);
  request.headers.emplace_back("Content-Type", "application/json");
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return request;
}

bool AnswerStreamReader::feed(std::span<const std::uint8_t> chunk, const std::function<void(std::string)>& on_delta) {
  if (ended_) return true;
  std::string_view bytes = codec::as_text(chunk);
  // read_ never exceeds the cap, so the subtraction cannot wrap. With a cap of 64 and 60 bytes
  // read, a chunk of 10 is cut to 4: lines completed by these still count, and the error follows
  // after the loop.
  const bool past_answer_cap = bytes.size() > caps_.answer - read_;
  if (past_answer_cap) bytes = bytes.substr(0, caps_.answer - read_);
  read_ += bytes.size();
  while (!ended_ && !bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    // pending_ never outgrows the line cap, so this cannot wrap either. With a cap of 8 and
    // "data:" held, 3 more bytes fit and a fourth ends the answer, even before a line feed comes.
    if (piece.size() > caps_.line - pending_.size()) {
      fail("the AI server sent a line longer than " + size_text(caps_.line));
      break;
    }
    if (lf == std::string_view::npos) {
      pending_.append(piece);
      break;
    }
    bytes.remove_prefix(lf + 1);
    if (pending_.empty()) {
      take_line(piece, on_delta);
    } else {
      pending_.append(piece);
      take_line(pending_, on_delta);
      pending_.clear();
    }
  }
  // An end found within the cap, such as [DONE], takes precedence over the excess bytes.
  if (!ended_ && past_answer_cap) fail("the AI server sent more than " + size_text(caps_.answer));
  // Swapping frees the buffer, which clear() would keep allocated.
  if (ended_) std::string().swap(pending_);
  return ended_;
}

void AnswerStreamReader::fail(std::string text) {
  error_ = "connection lost: " + text;
  ended_ = true;
}

void AnswerStreamReader::take_line(std::string_view line, const std::function<void(std::string)>& on_delta) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  read_line(codec::utf8_lossy(line), on_delta);
}

// Each data line is parsed as an event by itself; other fields, comments and blank lines are
// skipped, and so is data that is not JSON.
void AnswerStreamReader::read_line(std::string_view line, const std::function<void(std::string)>& on_delta) {
  if (line.size() < 5 || !line.starts_with("data:")) return;
  std::string_view data = codec::trim_white_space(line.substr(5));
  if (data == "[DONE]") {
    ended_ = true;
    return;
  }
  json value = json::parse(data, nullptr, false);
  if (value.is_discarded()) return;
  if (const json* error = member(value, "error")) {
    const std::string* message = string_member(*error, "message");
    error_ = message ? *message : "the AI server reported an error";
    ended_ = true;
    return;
  }
  if (anthropic_) {
    const std::string* type = string_member(value, "type");
    if (!type) return;
    if (*type == "message_stop") {
      ended_ = true;
    } else if (*type == "message_delta") {
      const json* delta = member(value, "delta");
      const std::string* reason = delta ? string_member(*delta, "stop_reason") : nullptr;
      // Reasons other than these two leave stop_ as it is, and neither ends the answer: that waits
      // for message_stop.
      if (reason && *reason == "max_tokens") stop_ = "length";
      if (reason && *reason == "refusal") stop_ = "refusal";
    } else if (*type == "content_block_delta") {
      const json* delta = member(value, "delta");
      const std::string* delta_type = delta ? string_member(*delta, "type") : nullptr;
      if (delta_type && *delta_type == "text_delta") {
        const std::string* text = string_member(*delta, "text");
        on_delta(text ? *text : std::string());
      }
    }
    return;
  }
  const json* choices = member(value, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return;
  // Only the first choice is read. A finish_reason does not end the answer here; [DONE] or an
  // error does, so later events are still read.
  const json& first = (*choices)[0];
  if (const json* delta = member(first, "delta")) {
    if (const std::string* content = string_member(*delta, "content")) on_delta(*content);
  }
  if (const std::string* reason = string_member(first, "finish_reason")) {
    if (*reason == "length") stop_ = "length";
    if (*reason == "content_filter") stop_ = "refusal";
  }
}

// Takes the detail from error.message, then from message, then from error as a plain string, and
// failing these from the first 300 characters of the body.
std::string describe_error_reply(int status, std::string_view raw_body) {
  const std::string body = codec::utf8_lossy(raw_body);
  std::string detail;
  json value = json::parse(body, nullptr, false);
  const json* error = value.is_discarded() ? nullptr : member(value, "error");
  if (const std::string* nested = error ? string_member(*error, "message") : nullptr) {
    detail = *nested;
  } else if (const std::string* top = value.is_discarded() ? nullptr : string_member(value, "message")) {
    detail = *top;
  } else if (error && error->is_string()) {
    detail = error->get<std::string>();
  } else {
    detail = std::string(codec::utf8_first_chars(body, 300));
  }
  std::string phrase(http::reason_phrase(status));
  const std::string line = std::to_string(status) + " " + (phrase.empty() ? "<unknown status code>" : phrase);
  if (status == 401 || status == 403) return "the API key was refused (" + line + "): " + detail;
  if (status == 404) return "not found (" + line + ") — check the model name or server address: " + detail;
  if (status == 429) return "rate limit or credit exhausted (" + line + "): " + detail;
  return line + ": " + detail;
}

boost::system::result<std::vector<std::string>, std::string> read_model_list(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::string("error decoding response body: not JSON");
  const json* list = member(value, "data");
  // A data member that is no array falls back to models; with neither, the result is an empty
  // list, not an error.
  if (!list || !list->is_array()) list = member(value, "models");
  std::vector<std::string> names;
  if (list && list->is_array()) {
    for (const json& entry : *list) {
      const std::string* name = string_member(entry, "id");
      if (!name) name = string_member(entry, "name");
      if (!name) continue;
      std::string_view text = *name;
      while (text.starts_with("models/")) text.remove_prefix(7);
      names.emplace_back(text);
    }
  }
  // unique drops only neighbours, so the sort must come first. "models/a" and "a" are the same
  // name by now and leave one entry.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace vhb::ai
