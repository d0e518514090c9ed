#include "ipc/frames.hpp"

#include <limits>
#include <optional>

#include "codec/api.hpp"
#include "codec/json_tree.hpp"

namespace vhb::ipc {

namespace {

template <class Variant>
std::string variant_frame_line(const Variant& frame) {
  std::string line = std::visit([](const auto& f) { return codec::to_json(f); }, frame);
  line.push_back('\n');
  return line;
}

// The frames are read by hand, not by the record readers: an untagged form
// fits by the first variant whose keys are present with the right types,
// ignores keys it does not name, and reads its inner record from an object
// or a two-element array; the record readers refuse all three.
const nlohmann::json* frame_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member the frame takes: moved out of the parsed line, never copied (a
// request's or an answer's value may be most of the line).
nlohmann::json* frame_member(nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* frame_text(const nlohmann::json& object, const char* key) {
  const auto* v = frame_member(object, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> frame_u64(const nlohmann::json* v) {
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// The two members of an inner record, by name from an object or by position from an array.
std::optional<std::pair<const nlohmann::json*, const nlohmann::json*>> inner_pair(const nlohmann::json& v,
                                                                                  const char* first,
                                                                                  const char* second) {
  if (v.is_object()) {
    const auto* a = frame_member(v, first);
    const auto* b = frame_member(v, second);
    if (a == nullptr || b == nullptr) return std::nullopt;
    return std::pair{a, b};
  }
  if (v.is_array() && v.size() == 2) return std::pair{&v[0], &v[1]};
  return std::nullopt;
}

std::optional<HelloFrame> hello_frame(const nlohmann::json& object) {
  const auto* inner = frame_member(object, "hello");
  if (inner == nullptr) return std::nullopt;
  const auto members = inner_pair(*inner, "v", "nonce");
  if (!members) return std::nullopt;
  const auto v = frame_u64(members->first);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max() || !members->second->is_string()) return std::nullopt;
  return HelloFrame{HelloRecord{static_cast<std::uint32_t>(*v), members->second->get<std::string>()}};
}

std::optional<ChallengeFrame> challenge_frame(const nlohmann::json& object) {
  const auto* inner = frame_member(object, "challenge");
  if (inner == nullptr) return std::nullopt;
  const auto members = inner_pair(*inner, "nonce", "proof");
  if (!members || !members->first->is_string() || !members->second->is_string()) return std::nullopt;
  return ChallengeFrame{ChallengeRecord{members->first->get<std::string>(), members->second->get<std::string>()}};
}

codec::Result<nlohmann::json> parse_frame_object(std::string_view line) { return codec::parse_json_tree(line); }

}  // namespace

std::string frame_line(const Incoming& frame) { return variant_frame_line(frame); }
std::string frame_line(const Outgoing& frame) { return variant_frame_line(frame); }

std::string push_frame_line(std::string_view event_json) {
  std::string line;
  line.reserve(event_json.size() + 10);
  line.append("{\"push\":").append(event_json).append("}\n");
  return line;
}

codec::Result<Incoming> read_incoming(std::string_view line) {
  auto parsed = parse_frame_object(line);
  if (!parsed) return parsed.error();
  nlohmann::json& v = *parsed;
  if (v.is_object()) {
    if (const auto* auth = frame_text(v, "auth")) return Incoming{AuthFrame{*auth}};
    if (auto hello = hello_frame(v)) return Incoming{std::move(*hello)};
    if (const auto* proof = frame_text(v, "proof")) return Incoming{ProofFrame{*proof}};
    const auto id = frame_u64(frame_member(v, "id"));
    if (auto* req = frame_member(v, "req"); id && req != nullptr) return Incoming{ReqFrame{*id, std::move(*req)}};
  }
  return codec::Error::text("data did not match any variant of untagged enum Incoming");
}

codec::Result<Outgoing> read_outgoing(std::string_view line) {
  auto parsed = parse_frame_object(line);
  if (!parsed) return parsed.error();
  nlohmann::json& v = *parsed;
  if (v.is_object()) {
    const auto id = frame_u64(frame_member(v, "id"));
    if (auto* ok = frame_member(v, "ok"); id && ok != nullptr) return Outgoing{OkFrame{*id, std::move(*ok)}};
    if (const auto* err = frame_text(v, "err"); id && err != nullptr) return Outgoing{ErrFrame{*id, *err}};
    if (auto* push = frame_member(v, "push")) return Outgoing{PushFrame{std::move(*push)}};
    if (auto challenge = challenge_frame(v)) return Outgoing{std::move(*challenge)};
  }
  return codec::Error::text("data did not match any variant of untagged enum Outgoing");
}

}  // namespace vhb::ipc
