#pragma once
// The program's one HTTP client, on libcurl's multi-socket interface driven
// by an Asio executor. Certificates are always checked (the CA file from
// SSL_CERT_FILE when set, else the system store); proxies come from the
// environment as libcurl reads them. One client pools its connections, so
// callers share it; every operation may run from any task at the same time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

#include "error/shape.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::http {

class HttpError : public error::Shape<HttpError> {
 public:
  enum class Kind : std::uint8_t { transport, cancelled, body_too_large, setup };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::transport, "{}"},
      {Kind::cancelled, "request cancelled"},
      {Kind::body_too_large, "response body larger than {}"},
      {Kind::setup, "http client set-up failed: {}"},
  };
  using Shape::Shape;
};

template <class T>
using HttpResult = boost::system::result<T, HttpError>;

struct ClientOptions {
  std::string user_agent;
  // Zero: no limit of that kind.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};  // the whole exchange, the body included
  // A transfer that moves no byte for this long fails.
  std::chrono::milliseconds idle_timeout{0};
};

// Called with each piece of the body as it arrives; false stops the transfer.
using BodySink = std::function<bool(std::span<const std::uint8_t>)>;
// Called once before the first piece of the body, with the status and the
// announced length (none when the server gave none); false stops the transfer.
using HeadSink = std::function<bool(int status, std::optional<std::uint64_t> length)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Instead of the client's own whole-exchange limit.
  std::optional<std::chrono::milliseconds> timeout;
  // The body is kept whole up to this many bytes; a longer one fails the
  // request with body_too_large. Ignored when `sink` takes the body.
  std::size_t max_body = 4 * 1024 * 1024;
  BodySink sink;
  HeadSink on_head;
  rt::CancellationToken cancel = rt::never_cancelled();
};

struct Response {
  int status = 0;
  std::string body;  // empty when a sink took it
  // The announced length, when the server gave one.
  std::optional<std::uint64_t> content_length;
};

// A header value that a request cannot carry: a control character other
// than a tab would end the header early. The request then fails with this
// text, naming the header, never its value (which may be a secret).
std::optional<std::string> header_refusal(std::string_view name, std::string_view value);

// The host of `url` when it lies in the reserved "invalid" domain (RFC 6761),
// which no resolver may answer: such a request fails at once with "Could not
// resolve host: " and the host, as it would after the resolver's time-outs.
std::optional<std::string> reserved_invalid_host(std::string_view url);

class Client {
 public:
  // Transfers run on `ex` (a strand of it, so one thread drives libcurl).
  static HttpResult<std::shared_ptr<Client>> create(rt::Executor ex, ClientOptions options);
  ~Client();

  rt::Task<HttpResult<Response>> perform(Request request);

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The standard reason phrase of a status ("Payload Too Large"), empty when unknown.
std::string_view reason_phrase(int status);
// The number, a space and the reason phrase: "413 Payload Too Large".
std::string status_line(int status);

}  // namespace vhb::http
