#include "transport_webrtc/stun_probe.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <memory>

#include "crypto/random.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/event.hpp"
#include "rt/spawn.hpp"

namespace vhb::transport_webrtc {
namespace {

namespace ip = boost::asio::ip;
using udp = ip::udp;

constexpr std::size_t kHeader = 20;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
using TransactionId = std::array<std::uint8_t, 16>;

// What the probes share: the first answer, and how many are still asking.
struct Answers {
  std::optional<std::string> first;
  std::size_t asking = 0;
  rt::Event decided;

  void answered(std::string url) {
    if (!first) first = std::move(url);
    decided.set();
  }
  void gave_up() {
    if (--asking == 0) decided.set();
  }
};

std::optional<ip::address> address_of(const std::string& host) {
  boost::system::error_code ec;
  auto a = ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return a;
}

// The host's first address, by the system's resolver (which may block).
std::optional<ip::address> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<ip::address> out;
  for (auto* a = found; a && !out; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      out = ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (a->ai_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ip::address_v6::bytes_type bytes;
      std::copy(std::begin(in->sin6_addr.s6_addr), std::end(in->sin6_addr.s6_addr), bytes.begin());
      out = ip::address_v6(bytes, in->sin6_scope_id);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

// The classic Binding request: no attributes, a 16-byte transaction id.
std::array<std::uint8_t, kHeader> binding_request(const TransactionId& id) {
  std::array<std::uint8_t, kHeader> m{};
  m[0] = kBindingRequest >> 8;
  m[1] = kBindingRequest & 0xff;
  std::copy(id.begin(), id.end(), m.begin() + 4);
  return m;
}

bool is_answer(std::span<const std::uint8_t> m, const TransactionId& id) {
  if (m.size() < kHeader) return false;
  const auto type = static_cast<std::uint16_t>(m[0] << 8 | m[1]);
  const auto length = static_cast<std::size_t>(m[2] << 8 | m[3]);
  return type == kBindingSuccess && length == m.size() - kHeader && std::equal(id.begin(), id.end(), m.begin() + 4);
}

// Reads until the server's answer to `id` comes (true) or the socket fails
// (false: an ICMP refusal among others).
rt::Task<bool> answer_read(udp::socket& socket, TransactionId id) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    auto [ec, n] =
        co_await socket.async_receive(boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return false;
    if (is_answer(std::span<const std::uint8_t>(buf.data(), n), id)) co_return true;
  }
}

std::string url_of(const udp::endpoint& server) {
  const auto address = server.address();
  return address.is_v6() ? fmt::format("stun:[{}]:{}", address.to_string(), server.port())
                         : fmt::format("stun:{}:{}", address.to_string(), server.port());
}

rt::Task<void> probe(std::string url, rt::WorkerPool pool, std::shared_ptr<Answers> answers) {
  struct GiveUp {
    std::shared_ptr<Answers> answers;
    bool done = false;
    ~GiveUp() {
      if (!done) answers->gave_up();
    }
  } give_up{answers};
  const auto server = parse_stun_url(url);
  if (!server) co_return;
  auto address = address_of(server->host);
  if (!address) {
    auto resolving = rt::run_blocking(pool, [host = server->host] { return resolve_host(host); });
    auto resolved = co_await std::move(resolving);
    if (!resolved || !*resolved) co_return;
    address = **resolved;
  }
  const udp::endpoint to(*address, server->port);
  udp::socket socket(co_await boost::asio::this_coro::executor);
  boost::system::error_code ec;
  socket.open(to.protocol(), ec);
  // Connected, so that a refusal (ICMP) ends the wait at once.
  if (!ec) socket.connect(to, ec);
  if (ec) co_return;
  TransactionId id{};
  crypto::random_bytes(id);
  const auto request = binding_request(id);
  // The resends keep to their times from the first send, so that waits the
  // thread was late for do not push the later requests past the limit.
  const auto first_sent = rt::clock().now();
  for (std::size_t attempt = 0;; ++attempt) {
    (void)socket.send(boost::asio::buffer(request), 0, ec);
    if (ec) co_return;
    // The last wait lasts until the probe as a whole is stopped.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(rt::clock().now() - first_sent);
    const auto until = attempt < std::size(kStunProbeResend)
                           ? std::max(kStunProbeResend[attempt] - elapsed, std::chrono::milliseconds(0))
                           : kStunProbeLimit;
    auto reading = rt::with_deadline(rt::never_cancelled(), until, answer_read(socket, id));
    auto read = co_await std::move(reading);
    if (read && !*read) co_return;
    if (read) {
      give_up.done = true;
      answers->answered(url_of(to));
      co_return;
    }
  }
}

}  // namespace

std::optional<StunServer> parse_stun_url(std::string_view url) {
  if (!url.starts_with("stun:")) return std::nullopt;
  url.remove_prefix(5);
  if (url.starts_with("//")) url.remove_prefix(2);
  if (const auto query = url.find('?'); query != std::string_view::npos) url = url.substr(0, query);
  StunServer out;
  std::string_view port;
  if (url.starts_with('[')) {
    const auto close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(url.substr(1, close - 1));
    const auto rest = url.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const auto colon = url.rfind(':');
    out.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) port = url.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    if (ec != std::errc() || end != port.data() + port.size() || out.port == 0) return std::nullopt;
  }
  return out;
}

rt::Task<std::optional<std::string>> first_answering_stun(std::vector<std::string> urls, rt::WorkerPool pool) {
  if (urls.empty()) co_return std::nullopt;
  auto ex = co_await boost::asio::this_coro::executor;
  auto answers = std::make_shared<Answers>();
  answers->asking = urls.size();
  std::vector<rt::TaskHandle<void>> probes;
  for (auto& url : urls) probes.push_back(rt::spawn(ex, probe(std::move(url), pool, answers)));
  auto waiting = rt::with_deadline(rt::never_cancelled(), kStunProbeLimit, answers->decided.wait());
  (void)co_await std::move(waiting);
  for (auto& p : probes) p.abort();
  co_return answers->first;
}

}  // namespace vhb::transport_webrtc
