/*
 * Serves camera frames over HTTP on a loopback port that the system picks. webcam_stream_url
 * checks the session, has running_server bind or reuse the listener, and mints a token into the
 * URL. The accept loop then spawns one coroutine per viewer, which reads the request head,
 * resolves the token to a frame receiver and writes either one JPEG or an endless multipart
 * stream. The registry is the shared state: it holds the tokens, the frame channels and the
 * published address, which the accept loop clears when it ends.
 */
#include "agent/webcam_server.hpp"

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::agent {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The views point into `text`, which must outlive them. Even empty text gives one line, which is
// why parse_webcam_request may call front() unchecked. "a\r\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

// The second white-space-separated word.
std::string_view second_word(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
  int word = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    // The test for a non-empty word keeps trailing blanks from counting as one. "GET /cam/ab.jpg
    // HTTP/1.1" returns "/cam/ab.jpg".
    if (i > start && ++word == 2) return line.substr(start, i - start);
  }
  return {};
}

struct Socket {
  tcp::socket socket;
};

// Shares ownership of the socket for as long as the read runs. An error and the end of the stream
// both come back as 0, which read_head takes as a viewer that has gone.
rt::Task<std::size_t> read_some(std::shared_ptr<Socket> s, asio::mutable_buffer into) {
  auto [ec, n] = co_await s->socket.async_read_some(into, asio::as_tuple(asio::use_awaitable));
  co_return ec ? 0 : n;
}

// True only when every part was written in full. The memory behind `parts` must stay valid until
// this completes.
rt::Task<bool> write_all(Socket& s, std::span<const asio::const_buffer> parts) {
  auto [ec, n] = co_await asio::async_write(s.socket, parts, asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !ec;
}

rt::Task<bool> write_text(Socket& s, std::string_view text) {
  const std::array<asio::const_buffer, 1> parts{asio::buffer(text)};
  co_return co_await write_all(s, parts);
}

// The head, or none when the viewer is to be dropped without an answer.
rt::Task<std::optional<std::string>> read_head(std::shared_ptr<Socket> s) {
  std::vector<char> buffer(kWebcamHeadLimit, 0);
  std::size_t filled = 0;
  for (;;) {
    // Searches everything read so far, not just the latest bytes, because the blank line may be
    // split between two reads.
    if (std::string_view(buffer.data(), filled).find("\r\n\r\n") != std::string_view::npos) {
      co_return std::string(buffer.data(), filled);
    }
    // Tested after the search, so a head that ends exactly at the limit is still accepted. It also
    // keeps the next read from getting an empty buffer, whose result of 0 would look like a closed
    // connection.
    if (filled == buffer.size()) co_return std::nullopt;
    auto reading = read_some(s, asio::buffer(buffer.data() + filled, buffer.size() - filled));
    auto got = co_await rt::with_deadline(rt::never_cancelled(), kWebcamWait, std::move(reading));
    if (!got || *got == 0) co_return std::nullopt;
    filled += *got;
  }
}

rt::Task<void> send_image(Socket& s, const SharedJpeg& jpeg) {
  const std::string header = webcam_image_header(jpeg->size());
  const std::array<asio::const_buffer, 2> parts{asio::buffer(header), asio::buffer(*jpeg)};
  (void)co_await write_all(s, parts);
}

rt::Task<void> mjpeg_connection(std::shared_ptr<Socket> s, std::shared_ptr<WebcamRegistry> registry) {
  auto head = co_await read_head(s);
  if (!head) co_return;
  const auto request = parse_webcam_request(*head);
  std::optional<FrameSlotReceiver> frames;
  if (request.token) frames = registry->subscribe(*request.token);
  // From here on only the receiver is needed, so a long stream does not keep the registry alive.
  registry.reset();
  // A wrong method, a wrong host and an unknown token all get the same 404.
  if (!request.is_get || !request.host_ok || !frames) {
    (void)co_await write_text(*s, kWebcamNotFound);
    co_return;
  }
  // Only "jpg" asks for a single image; every other extension, even an empty one, gets the stream.
  if (request.extension == "jpg") {
    auto frame = frames->borrow();
    if (!frame || !*frame) {
      // A session without a frame yet gets kWebcamWait to deliver one. If the time runs out or the
      // session ends first, `frame` stays empty and the viewer gets the 503.
      auto waiting = frames->changed();
      auto changed = co_await rt::with_deadline(rt::never_cancelled(), kWebcamWait, std::move(waiting));
      if (changed && *changed) frame = **changed;
    }
    if (frame && *frame) {
      co_await send_image(*s, *frame);
    } else {
      (void)co_await write_text(*s, kWebcamNoFrame);
    }
    co_return;
  }
  if (!co_await write_text(*s, kWebcamStreamHeader)) co_return;
  // Starts with the frame already in the channel, so a new viewer need not wait for the next one.
  // If there is none yet, the loop goes straight to waiting.
  auto frame = frames->borrow();
  for (;;) {
    if (frame && *frame) {
      // One gathered write per part: the header, the shared JPEG, the line end.
      const std::string header = webcam_part_header((*frame)->size());
      // The buffers only refer to `header` and the JPEG. Both live until the write has completed,
      // and `frame` is replaced only after that.
      const std::array<asio::const_buffer, 3> parts{asio::buffer(header), asio::buffer(**frame), asio::buffer(kCrLf)};
      if (!co_await write_all(*s, parts)) co_return;
    }
    auto next = co_await frames->changed();
    if (!next) co_return;  // the session ended
    frame = std::move(*next);
  }
}

rt::Task<void> webcam_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<WebcamRegistry> registry,
                                  rt::CancellationToken stop) {
  auto ex = co_await asio::this_coro::executor;
  // Closing the acceptor makes a pending accept complete, which is what wakes the loop on
  // cancellation. The close is posted so that it runs on the loop's executor and not wherever the
  // cancellation was requested.
  auto interrupt = stop.on_cancel([acceptor, ex] {
    asio::post(ex, [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  });
  while (!stop.is_cancelled()) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // Comes before the look at `ec`, since an accept ended by the close reports an error that must
    // not be treated as an accept failure.
    if (stop.is_cancelled()) break;
    if (!ec) {
      // The connection is not awaited, so a slow viewer does not hold up the next accept.
      rt::spawn(ex, mjpeg_connection(std::make_shared<Socket>(Socket{std::move(socket)}), registry));
      continue;
    }
    // The number is an errno value only in the system category. The pause matters because a
    // shortage of descriptors would make the next accept fail at once and the loop spin.
    if (ec.category() == boost::system::system_category() && is_transient_accept_error(ec.value())) {
      if (co_await rt::sleep_for(kWebcamAcceptRetry, stop) == rt::WaitStatus::cancelled) break;
      continue;
    }
    break;
  }
  // Later URLs must not name a port nobody answers: the next one binds afresh.
  registry->set_server_address(std::nullopt);
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

}  // namespace

WebcamRequest parse_webcam_request(std::string_view head) {
  WebcamRequest out;
  const auto lines = lines_of(head);
  const std::string_view request_line = lines.front();
  out.is_get = request_line.starts_with("GET ");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_nocase(trim(lines[i].substr(0, colon)), "host")) continue;
    auto host = trim(lines[i].substr(colon + 1));
    host = host.substr(0, host.find(':'));
    out.host_ok = host == "127.0.0.1" || host == "localhost";
    break;
  }
  auto target = second_word(request_line);
  constexpr std::string_view kPrefix = "/cam/";
  if (target.starts_with(kPrefix)) {
    target.remove_prefix(kPrefix.size());
    // Splits at the first dot: "/cam/ab.mjpg" gives token "ab" and extension "mjpg", while
    // "/cam/ab" leaves the token unset. Minted tokens are hexadecimal digits and so contain no
    // dot.
    const auto dot = target.find('.');
    if (dot != std::string_view::npos) {
      out.token = std::string(target.substr(0, dot));
      out.extension = std::string(target.substr(dot + 1));
    }
  }
  return out;
}

// The boundary must match the one announced in kWebcamStreamHeader. The line end that has to
// precede the next boundary is sent after the JPEG by mjpeg_connection.
std::string webcam_part_header(std::size_t jpeg_size) {
  return fmt::format("--vhbframe\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n\r\n", jpeg_size);
}

std::string webcam_image_header(std::size_t jpeg_size) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      jpeg_size);
}

bool is_transient_accept_error(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS || error_number == ENOMEM ||
         error_number == ECONNABORTED;
}

namespace {

// The server's address, binding and starting it when none listens.
rt::Task<boost::system::result<std::string, std::string>> running_server(std::shared_ptr<WebcamRegistry> registry,
                                                                         rt::CancellationToken stop) {
  using R = boost::system::result<std::string, std::string>;
  // Held from the address check until the address is published, so a second caller waits here and
  // then finds the running server.
  auto guard = co_await registry->server_start.lock();
  if (auto address = registry->server_address()) co_return R(boost::system::in_place_value, std::move(*address));
  auto ex = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port; local_endpoint tells below which one it was.
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(loopback.protocol(), ec);
  if (!ec) acceptor->bind(loopback, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor->local_endpoint(ec);
  if (ec) co_return R(boost::system::in_place_error, ec.message());
  std::string address = fmt::format("127.0.0.1:{}", bound.port());
  // Set before the accept loop is spawned, so that the loop's clearing of the address cannot be
  // overwritten by this.
  registry->set_server_address(address);
  // The server runs until the `stop` of the call that started it; the tokens of later calls that
  // find it running have no effect on it.
  rt::spawn(ex, webcam_accept_loop(std::move(acceptor), registry, std::move(stop)));
  co_return R(boost::system::in_place_value, std::move(address));
}

}  // namespace

rt::Task<boost::system::result<std::string, std::string>> webcam_stream_url(std::shared_ptr<WebcamRegistry> registry,
                                                                            std::string session,
                                                                            rt::CancellationToken stop) {
  using R = boost::system::result<std::string, std::string>;
  // Checked before anything is started, so an unknown session does not open a port.
  if (!registry->is_registered(session)) co_return R(boost::system::in_place_error, std::string(kNoSuchCameraSession));
  auto starting = running_server(registry, std::move(stop));
  auto address = co_await std::move(starting);
  if (!address) co_return address;
  // The session may have been unregistered while the server was starting, so minting checks it
  // again.
  auto token = registry->mint_token(session);
  if (!token) co_return R(boost::system::in_place_error, std::string(kNoSuchCameraSession));
  co_return R(boost::system::in_place_value, fmt::format("http://{}/cam/{}.mjpg", *address, *token));
}

}  // namespace vhb::agent
