/*
 * Speaks to the rendezvous service over HTTP: sending and polling post JSON, while the TURN lookup
 * sends no body. check_rendezvous_url normalises the base URL, builds the HTTP client and hands
 * both to a RendezvousClient, whose operations append their own path to that base. Message bodies
 * are raw bytes to callers and unpadded base64 on the wire. Failures of send and poll come back as
 * texts; a failed TURN lookup gives an empty result.
 */
#include <fmt/format.h>

#include <algorithm>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "http/client.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/version.hpp"
#include "url/url_parser.hpp"

namespace vhb::rendezvous {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Must stay above kMaxPollWait: a poll may be held open for 25 s, which leaves 15 s for connecting
// and for the transfer before the request is given up.
constexpr auto kRequestTimeout = std::chrono::seconds(40);
constexpr auto kTurnTimeout = std::chrono::seconds(8);
// Bounds on what the service may make us hold: a poll reply carries at most
// a few sealed SDPs per mailbox, a TURN reply a handful of servers.
constexpr std::size_t kMaxPollReply = 4 * 1024 * 1024;
constexpr std::size_t kMaxTurnReply = 64 * 1024;

std::string user_agent() { return fmt::format("vhb/{}", rt::kProgramVersion); }

http::Request json_post(std::string url, std::string body) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The standard alphabet, unpadded, as the service carries bodies.
std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  std::string text = codec::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Any trailing "=" dropped first, then the unpadded standard form.
std::optional<std::vector<std::uint8_t>> decode_body(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four characters carry three bytes, so two or three left over still hold one or two bytes, but
  // a single one holds just 6 bits and cannot end a valid text.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  // Fills up to a multiple of four for the decoder: 6 characters gain two "=", 7 gain one, and 8
  // gain none thanks to the outer remainder.
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto bytes = codec::base64_decode(padded);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::uint64_t poll_wait_seconds(std::chrono::nanoseconds wait) {
  // The cast drops the fraction, so 1.9 s is sent as 1. The clamp then turns a negative wait into
  // 0, which also keeps the unsigned cast from making it huge, and 40 s into 25.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(secs, 0, kMaxPollWait.count()));
}

SignalingResult<std::string> normalise_rendezvous_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // With the trailing slashes gone, appending a path such as "/v1/send" yields a single slash at
  // the join.
  auto parsed = url::parse_url(url);
  using R = SignalingResult<std::string>;
  // Value and error are both strings here, so the in_place tag is what tells a failure from a URL.
  if (!parsed) return R(boost::system::in_place_error, fmt::format("invalid rendezvous URL: {}", parsed.error()));
  const std::string host = parsed->host.value_or("");
  const bool https = parsed->scheme == "https" && !host.empty();
  const bool loopback_http =
      parsed->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
  if (!https && !loopback_http) return R(boost::system::in_place_error, "the rendezvous URL must use https");
  return R(boost::system::in_place_value, url);
}

SignalingResult<std::shared_ptr<RendezvousClient>> check_rendezvous_url(rt::Executor ex, std::string_view url) {
  auto base = normalise_rendezvous_url(url);
  if (!base) return base.error();
  http::ClientOptions options;
  options.user_agent = user_agent();
  options.connect_timeout = kConnectTimeout;
  options.timeout = kRequestTimeout;
  auto client = http::Client::create(std::move(ex), std::move(options));
  if (!client) return client.error().display();
  return std::make_shared<RendezvousClient>(std::move(*base), std::move(*client));
}

RendezvousClient::RendezvousClient(std::string base, std::shared_ptr<http::Client> http)
    : base_(std::move(base)), http_(std::move(http)) {}

rt::Task<SignalingResult<void>> RendezvousClient::send(std::string mailbox, std::vector<std::uint8_t> body) {
  // The mailbox here is the id to drop into, whereas poll names mailboxes by read token.
  const Msg msg{std::move(mailbox), base64_unpadded(body)};
  auto request = json_post(base_ + "/v1/send", codec::to_json(msg));
  auto op = http_->perform(std::move(request));
  auto response = co_await std::move(op);
  if (!response) co_return fmt::format("rendezvous unreachable: {}", response.error().display());
  if (!is_success(response->status))
    co_return fmt::format("rendezvous refused the message: {}", http::status_line(response->status));
  co_return SignalingResult<void>();
}

rt::Task<SignalingResult<std::vector<PolledMessage>>> RendezvousClient::poll(std::vector<std::string> mailboxes,
                                                                             std::chrono::nanoseconds wait) {
  // The list is copied, not moved, because the reply is checked against it further down.
  const PollReq req{mailboxes, poll_wait_seconds(wait)};
  auto request = json_post(base_ + "/v1/poll", codec::to_json(req));
  request.max_body = kMaxPollReply;
  auto op = http_->perform(std::move(request));
  auto response = co_await std::move(op);
  if (!response) {
    // A reply over the cap is one the client cannot decode, not an unreachable service.
    if (response.error().kind() == http::HttpError::Kind::body_too_large)
      co_return fmt::format("error decoding response body: {}", response.error().display());
    co_return fmt::format("rendezvous unreachable: {}", response.error().display());
  }
  if (!is_success(response->status))
    co_return fmt::format("rendezvous poll failed: {}", http::status_line(response->status));
  auto reply = parse_poll_resp(response->body);
  if (!reply) co_return fmt::format("error decoding response body: {}", reply.error().message);
  std::vector<PolledMessage> out;
  for (auto& msg : reply->messages) {
    // A message labelled with a token that was not asked for is skipped, so callers can match each
    // result to one of their own mailboxes.
    if (std::find(mailboxes.begin(), mailboxes.end(), msg.mailbox) == mailboxes.end()) continue;
    auto body = decode_body(msg.body);
    // One undecodable body costs that message alone; the others in the reply are still delivered.
    if (!body) continue;
    out.push_back({std::move(msg.mailbox), std::move(*body)});
  }
  co_return out;
}

rt::Task<std::optional<TurnInfo>> RendezvousClient::turn() {
  http::Request request;
  request.url = base_ + "/v1/turn";
  request.timeout = kTurnTimeout;
  request.max_body = kMaxTurnReply;
  auto op = http_->perform(std::move(request));
  auto response = co_await std::move(op);
  // A transport error, an oversized reply and a refusing status all end the same way, as no TURN
  // servers, so a connection attempt can go on without them.
  if (!response || !is_success(response->status)) co_return std::nullopt;
  co_return parse_turn_reply_text(response->body);
}

}  // namespace vhb::rendezvous
