#pragma once
// The client side of the rendezvous service: sealed messages are dropped into
// mailboxes by id and long-polled by read token; the service also hands out
// short-lived TURN credentials. The transport holds the client through the
// `Signaling` interface so that tests can put another implementation in.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

#include "rendezvous/rendezvous_messages.hpp"
#include "rt/task.hpp"

namespace vhb::http {
class Client;
}

namespace vhb::rendezvous {

// Failures of send and poll are plain texts: callers log them or wrap them.
template <class T>
using SignalingResult = boost::system::result<T, std::string>;

struct PolledMessage {
  std::string mailbox;  // the read token the message was fetched with
  std::vector<std::uint8_t> body;
  bool operator==(const PolledMessage&) const = default;
};

class Signaling {
 public:
  virtual ~Signaling() = default;
  virtual rt::Task<SignalingResult<void>> send(std::string mailbox, std::vector<std::uint8_t> body) = 0;
  virtual rt::Task<SignalingResult<std::vector<PolledMessage>>> poll(std::vector<std::string> mailboxes,
                                                                     std::chrono::nanoseconds wait) = 0;
  // Never fails: an unreachable or unhelpful service gives none.
  virtual rt::Task<std::optional<TurnInfo>> turn() = 0;
};

class RendezvousClient final : public Signaling {
 public:
  RendezvousClient(std::string base, std::shared_ptr<http::Client> http);

  const std::string& base() const { return base_; }

  rt::Task<SignalingResult<void>> send(std::string mailbox, std::vector<std::uint8_t> body) override;
  rt::Task<SignalingResult<std::vector<PolledMessage>>> poll(std::vector<std::string> mailboxes,
                                                             std::chrono::nanoseconds wait) override;
  rt::Task<std::optional<TurnInfo>> turn() override;

 private:
  std::string base_;
  std::shared_ptr<http::Client> http_;
};

// The most a poll asks the service to hold the request open.
inline constexpr std::chrono::seconds kMaxPollWait{25};

// The wait a poll sends: whole seconds, at most kMaxPollWait.
std::uint64_t poll_wait_seconds(std::chrono::nanoseconds wait);

// The base without trailing "/", once it is an https URL or an http one on
// the loopback host; the error texts are the ones the node logs.
SignalingResult<std::string> normalise_rendezvous_url(std::string_view url);

// Checks the base URL and builds the client with its HTTP client. The client
// runs its transfers on `ex`.
SignalingResult<std::shared_ptr<RendezvousClient>> check_rendezvous_url(rt::Executor ex, std::string_view url);

}  // namespace vhb::rendezvous
