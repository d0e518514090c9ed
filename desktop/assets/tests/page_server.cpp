// Serves the embedded UI over HTTP on loopback as the window serves it: the
// table's bytes and content types, its fallbacks, and the real content
// policy with every page. For the browser tests only. Prints "port N" once
// it listens, and a line per request on standard error.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "assets/embedded_assets.hpp"
#include "config/app_context.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

void serve(tcp::socket socket, const std::string& policy) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    std::string target(request.target());
    std::string path = target.substr(0, target.find_first_of("?#"));
    std::fprintf(stderr, "request %s\n", target.c_str());
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    const auto* file = vhb::assets::resolve_request(path == "/" ? "/index.html" : path);
    auto bytes = file ? vhb::assets::unpack(*file) : std::nullopt;
    if (!bytes) {
      response.result(http::status::not_found);
    } else {
      response.result(http::status::ok);
      response.set(http::field::content_type, vhb::assets::content_type(file->path));
      if (file->path.ends_with(".html")) response.set("Content-Security-Policy", policy);
      response.set(http::field::cache_control, "no-store");
      response.body() = std::move(*bytes);
    }
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

}  // namespace

int main() {
  auto context = vhb::config::app_context(vhb::assets::script_hashes());
  if (!context) return 101;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("port %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  // A thread per connection, joined once its connection has ended.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Connection> connections;
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::erase_if(connections, [](Connection& c) {
      if (!c.ended->load()) return false;
      c.thread.join();
      return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([socket = std::move(socket), &policy = context->content_policy, ended]() mutable {
      serve(std::move(socket), policy);
      ended->store(true);
    });
    connections.push_back({std::move(thread), std::move(ended)});
  }
}
