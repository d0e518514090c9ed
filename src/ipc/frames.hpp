#pragma once
// The frames of the agent socket: one compact JSON object per line, from the
// client (`Incoming`) and from the agent (`Outgoing`). Writers put the keys
// in the order of each record's description ("id" before "ok", "v" before
// "nonce", "nonce" before "proof").
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "codec/codec.hpp"
#include "codec/error.hpp"
#include "codec/json_any.hpp"

namespace vhb::ipc {

inline constexpr std::uint32_t kIpcVersion = 2;
inline constexpr std::size_t kHandshakeLineLimit = 4096;
inline constexpr std::size_t kLineLimit = 16 * 1024 * 1024;

struct HelloRecord {
  std::uint32_t v = 0;
  std::string nonce;
  bool operator==(const HelloRecord&) const = default;
};
constexpr auto codec_record(codec::tag<HelloRecord>) {
  return codec::record<HelloRecord>("Hello", codec::field("v", &HelloRecord::v),
                                    codec::field("nonce", &HelloRecord::nonce));
}

struct ChallengeRecord {
  std::string nonce;
  std::string proof;
  bool operator==(const ChallengeRecord&) const = default;
};
constexpr auto codec_record(codec::tag<ChallengeRecord>) {
  return codec::record<ChallengeRecord>("Challenge", codec::field("nonce", &ChallengeRecord::nonce),
                                        codec::field("proof", &ChallengeRecord::proof));
}

// ---- client to agent -----------------------------------------------------------

struct AuthFrame {
  std::string auth;
  bool operator==(const AuthFrame&) const = default;
};
constexpr auto codec_record(codec::tag<AuthFrame>) {
  return codec::record<AuthFrame>("Auth", codec::field("auth", &AuthFrame::auth));
}

struct HelloFrame {
  HelloRecord hello;
  bool operator==(const HelloFrame&) const = default;
};
constexpr auto codec_record(codec::tag<HelloFrame>) {
  return codec::record<HelloFrame>("HelloFrame", codec::field("hello", &HelloFrame::hello));
}

struct ProofFrame {
  std::string proof;
  bool operator==(const ProofFrame&) const = default;
};
constexpr auto codec_record(codec::tag<ProofFrame>) {
  return codec::record<ProofFrame>("Proof", codec::field("proof", &ProofFrame::proof));
}

struct ReqFrame {
  std::uint64_t id = 0;
  nlohmann::json req;
  bool operator==(const ReqFrame&) const = default;
};
constexpr auto codec_record(codec::tag<ReqFrame>) {
  return codec::record<ReqFrame>("Req", codec::field("id", &ReqFrame::id), codec::field("req", &ReqFrame::req));
}

using Incoming = std::variant<AuthFrame, HelloFrame, ProofFrame, ReqFrame>;

// ---- agent to client -----------------------------------------------------------

struct OkFrame {
  std::uint64_t id = 0;
  nlohmann::json ok;
  bool operator==(const OkFrame&) const = default;
};
constexpr auto codec_record(codec::tag<OkFrame>) {
  return codec::record<OkFrame>("Ok", codec::field("id", &OkFrame::id), codec::field("ok", &OkFrame::ok));
}

struct ErrFrame {
  std::uint64_t id = 0;
  std::string err;
  bool operator==(const ErrFrame&) const = default;
};
constexpr auto codec_record(codec::tag<ErrFrame>) {
  return codec::record<ErrFrame>("Err", codec::field("id", &ErrFrame::id), codec::field("err", &ErrFrame::err));
}

struct PushFrame {
  nlohmann::json push;
  bool operator==(const PushFrame&) const = default;
};
constexpr auto codec_record(codec::tag<PushFrame>) {
  return codec::record<PushFrame>("Push", codec::field("push", &PushFrame::push));
}

struct ChallengeFrame {
  ChallengeRecord challenge;
  bool operator==(const ChallengeFrame&) const = default;
};
constexpr auto codec_record(codec::tag<ChallengeFrame>) {
  return codec::record<ChallengeFrame>("ChallengeFrame", codec::field("challenge", &ChallengeFrame::challenge));
}

using Outgoing = std::variant<OkFrame, ErrFrame, PushFrame, ChallengeFrame>;

// The frame as one line: compact JSON and "\n".
std::string frame_line(const Incoming& frame);
std::string frame_line(const Outgoing& frame);
// A push whose event is compact JSON text already: framed as it is, not parsed again.
std::string push_frame_line(std::string_view event_json);

// The first form, in the order of the variant, whose keys are all there with
// values of the right types; other keys are ignored. Refusals: the JSON
// reader's text, or "data did not match any variant of untagged enum Incoming".
codec::Result<Incoming> read_incoming(std::string_view line);
codec::Result<Outgoing> read_outgoing(std::string_view line);

}  // namespace vhb::ipc
