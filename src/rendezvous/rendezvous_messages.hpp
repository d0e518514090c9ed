#pragma once
// What travels through the rendezvous service: the sealed WebRTC offer or
// answer (`Signal`, CBOR), and the JSON bodies of the service's exchanges.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/codec.hpp"
#include "codec/error.hpp"

namespace vhb::rendezvous {

using SessionId = std::array<std::uint8_t, 16>;

struct Offer {
  SessionId session{};
  std::string sdp;
  std::uint64_t ts = 0;  // the dialler's clock, whole seconds since 1970
  bool operator==(const Offer&) const = default;
};

struct Answer {
  SessionId session{};
  std::string sdp;
  bool operator==(const Answer&) const = default;
};

struct Signal {
  std::variant<Offer, Answer> value;
  bool operator==(const Signal&) const = default;

  static codec::Result<Signal> deserialize(std::span<const std::uint8_t> bytes);
};

std::vector<std::uint8_t> encode_signal(const Signal& signal);

// The session id travels as an array of 16 small integers, not as a byte string.
struct SessionIdCodec {
  static void write(codec::ValueWriter& w, const SessionId& v);
  static codec::Result<void> read(codec::ValueReader& r, SessionId& out);
};

constexpr auto codec_record(codec::tag<Offer>) {
  return codec::record<Offer>("Offer", codec::field<SessionIdCodec>("session", &Offer::session),
                              codec::field("sdp", &Offer::sdp), codec::field("ts", &Offer::ts));
}
constexpr auto codec_record(codec::tag<Answer>) {
  return codec::record<Answer>("Answer", codec::field<SessionIdCodec>("session", &Answer::session),
                               codec::field("sdp", &Answer::sdp));
}

// One mailbox message: sent to a mailbox id; in a poll reply labelled with
// the read token it was fetched with. `body` is unpadded standard base64.
struct Msg {
  std::string mailbox;
  std::string body;
};

struct PollReq {
  std::vector<std::string> mailboxes;
  std::uint64_t wait = 0;
};

struct PollResp {
  std::vector<Msg> messages;
};

constexpr auto codec_record(codec::tag<Msg>) {
  return codec::record<Msg>("Msg", codec::field("mailbox", &Msg::mailbox), codec::field("body", &Msg::body));
}
constexpr auto codec_record(codec::tag<PollReq>) {
  return codec::record<PollReq>("PollReq", codec::field("mailboxes", &PollReq::mailboxes),
                                codec::field("wait", &PollReq::wait));
}
constexpr auto codec_record(codec::tag<PollResp>) {
  return codec::record<PollResp>("PollResp", codec::field("messages", &PollResp::messages));
}

codec::Result<PollResp> parse_poll_resp(std::string_view json);

struct TurnServer {
  std::string url;  // begins "turn:"
  std::string username;
  std::string credential;
  bool operator==(const TurnServer&) const = default;
};

struct TurnInfo {
  std::vector<TurnServer> servers;  // never empty
  std::uint64_t ttl_secs = 0;
  bool operator==(const TurnInfo&) const = default;
};

inline constexpr std::uint64_t kDefaultTurnTtlSecs = 3600;

std::optional<TurnInfo> parse_turn_reply(const nlohmann::json& value);
// The reply text: one JSON value followed only by white space, else none.
std::optional<TurnInfo> parse_turn_reply_text(std::string_view text);

}  // namespace vhb::rendezvous

namespace vhb::codec {
template <>
struct Codec<rendezvous::Signal> {
  static void write(ValueWriter& w, const rendezvous::Signal& v);
  static Result<void> read(ValueReader& r, rendezvous::Signal& out);
};
}  // namespace vhb::codec
