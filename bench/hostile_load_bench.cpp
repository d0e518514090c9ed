// What hostile, never authenticated peers make a listening node hold: the
// resident memory of this process (the target) idle, under one and under
// sixteen flooding connections from one address, and after they leave, with
// the connections' own count of held bytes beside it. The flooders run in a
// child process, so that their buffers do not count.
//
// Each kind of load (a transport and how to flood it) is one HostileLoad;
// the program measures every one in the list the same way.
//
// It opens real sockets and listens on loopback: it runs only inside a
// network namespace of its own (scripts/bench starts it in one).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mux/mux_frame.hpp"
#include "rt/byte_stream.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"
#include "transport/transport.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_quic/quic_transport.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace {

namespace asio = boost::asio;
using vhb::rt::Task;
using vhb::transport::Connection;
using vhb::transport::Listener;
using vhb::transport::TransportStream;

constexpr int kManyConnections = 16;              // what one address may hold before authentication
constexpr int kFreshStreamsPerConnection = 2000;  // opened after the first flood, each sending a byte
constexpr auto kSettle = std::chrono::milliseconds(500);

// Only the loopback interface (as this process's namespace sees it): a
// namespace made for this run.
bool in_own_network_namespace() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  for (int n = 0; std::getline(dev, line); ++n) {
    if (n < 2) continue;  // the two heading lines
    const auto name = line.substr(0, line.find(':'));
    if (name.find_first_not_of(' ') == std::string::npos) continue;
    if (name.substr(name.find_first_not_of(' ')) != "lo") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The node's side: a network thread that serves a listener as the node's
// inbound handler would before the session handshake: it takes each
// connection's first stream and waits (never reading), and lets the
// connection go once it has ended.
class Target {
 public:
  Target() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~Target() {
    if (listener_) run(listener_->close());
    run([](Target& t) -> Task<void> {
      t.connections_.clear();
      co_return;
    }(*this));
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  // Listens on 127.0.0.1 with the given transport and serves what comes.
  std::uint16_t serve(vhb::transport::Transport& transport, vhb::transport::PeerEndpoint where) {
    listener_ =
        run([](vhb::transport::Transport& t, vhb::transport::PeerEndpoint w) -> Task<std::shared_ptr<Listener>> {
          auto l = co_await t.listen(w);
          if (!l) throw std::runtime_error(l.error().display());
          co_return *l;
        }(transport, where));
    vhb::rt::spawn(ioc_.get_executor(), accept_loop(this, listener_));
    return listener_->local_endpoint().address.get_if<vhb::transport::PeerAddress::Socket>()->addr.port();
  }

  struct Held {
    std::size_t connections = 0;
    std::uint64_t bytes = 0;
  };
  // The live connections and what the multiplexers count as held.
  Held held() {
    return run([](Target& t) -> Task<Held> {
      Held h;
      for (const auto& c : t.connections_) {
        if (c.connection->is_closed()) continue;
        ++h.connections;
        h.bytes += c.connection->stats().held_bytes;
      }
      co_return h;
    }(*this));
  }

  // Waits until no connection is live any more.
  bool wait_until_all_gone(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (held().connections == 0) {
        run([](Target& t) -> Task<void> {
          t.connections_.clear();
          co_return;
        }(*this));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  struct Served {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<std::optional<TransportStream>> first;
  };

  static Task<void> accept_loop(Target* self, std::shared_ptr<Listener> listener) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto c = co_await listener->accept();
      if (!c) co_return;
      Served s{*c, std::make_shared<std::optional<TransportStream>>()};
      self->connections_.push_back(s);
      vhb::rt::spawn(ex, [](Served s) -> Task<void> {
        auto first = co_await s.connection->accept_stream();
        if (first) s.first->emplace(std::move(*first));
      }(s));
    }
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<Listener> listener_;
  std::vector<Served> connections_;  // touched only on the network thread
};

// One flooding connection, in the flooder process, kept open until dropped.
class FloodConnection {
 public:
  virtual ~FloodConnection() = default;
};

// The TCP flood: the preface, the first stream's whole window in one-byte
// DATA frames (nine bytes of header each), then streams that each send one
// byte, fresh ones again and again; what comes back is read and dropped.
class TcpFlood final : public FloodConnection {
 public:
  explicit TcpFlood(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    std::vector<std::uint8_t> bytes(vhb::transport_tcp::kMuxPreface.begin(), vhb::transport_tcp::kMuxPreface.end());
    frame(bytes, vhb::mux::FrameType::Open, 1, 0);
    for (std::uint32_t i = 0; i < vhb::mux::INITIAL_STREAM_WINDOW; ++i) frame(bytes, vhb::mux::FrameType::Data, 1, 1);
    send_all(bytes);
    for (int round = 0; round < kFreshStreamsPerConnection / 100; ++round) {
      bytes.clear();
      for (int i = 0; i < 100; ++i, next_id_ += 2) {
        frame(bytes, vhb::mux::FrameType::Open, next_id_, 0);
        frame(bytes, vhb::mux::FrameType::Data, next_id_, 1);
      }
      send_all(bytes);
    }
  }
  ~TcpFlood() override { ::close(fd_); }

 private:
  static void frame(std::vector<std::uint8_t>& out, vhb::mux::FrameType type, std::uint32_t id, std::uint32_t len) {
    vhb::mux::encode_mux_header(out, type, id, len);
    out.insert(out.end(), len, 'x');
  }
  // Sends everything, reading (and dropping) what comes back meanwhile.
  void send_all(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    std::vector<std::uint8_t> sink(65536);
    while (at < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      while (::recv(fd_, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("send");
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int fd_ = -1;
  std::uint32_t next_id_ = 3;
};

vhb::transport::PeerEndpoint loopback_endpoint(vhb::transport::TransportKind kind, std::uint16_t port) {
  return {kind, vhb::transport::PeerAddress::socket(vhb::transport::SocketAddress::v4({127, 0, 0, 1}, port))};
}

// The QUIC flood: a real client that completes the handshake (there is no
// way in without it), never authenticates, opens as many streams as it is
// let and keeps each one writing as fast as its window allows.
class QuicFlood final : public FloodConnection {
 public:
  explicit QuicFlood(std::uint16_t port) : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {
    conn_ = asio::co_spawn(ioc_, dial(transport_, loopback_endpoint(vhb::transport::TransportKind::Quic, port)),
                           asio::use_future)
                .get();
    for (int i = 0; i < kQuicStreamsTried; ++i) vhb::rt::spawn(ioc_.get_executor(), fill_stream(conn_));
    std::this_thread::sleep_for(kQuicFloodTime);
  }
  ~QuicFlood() override {
    auto closed = asio::co_spawn(
        ioc_, [](std::shared_ptr<Connection> c) -> Task<void> { co_await c->close("done"); }(conn_), asio::use_future);
    closed.wait_for(std::chrono::seconds(2));
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

 private:
  static constexpr int kQuicStreamsTried = 64;
  static constexpr auto kQuicFloodTime = std::chrono::milliseconds(200);

  static Task<std::shared_ptr<Connection>> dial(vhb::transport::Transport& t, vhb::transport::PeerEndpoint where) {
    vhb::rt::CancellationToken token;
    auto c = co_await t.connect(where, token);
    if (!c) throw std::runtime_error(c.error().display());
    co_return *c;
  }
  static Task<void> fill_stream(std::shared_ptr<Connection> conn) {
    auto s = co_await conn->open_stream();
    if (!s) co_return;
    const std::vector<std::uint8_t> chunk(512 * 1024, 'x');
    for (;;) {
      auto w = co_await vhb::rt::write_all(*s->writer, chunk);
      if (!w) co_return;
    }
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  // After the context: the transport's sockets belong to it and go first.
  vhb::transport_quic::QuicTransport transport_;
  std::shared_ptr<Connection> conn_;
};

// One kind of load: how the target serves it and how one flooder connects.
struct HostileLoad {
  const char* name;
  std::function<std::uint16_t(Target&)> serve;
  std::function<std::unique_ptr<FloodConnection>(std::uint16_t port)> flood;
};

std::vector<HostileLoad> hostile_loads() {
  static vhb::transport_tcp::TcpTransport tcp;
  std::vector<HostileLoad> loads;
  static vhb::transport_quic::QuicTransport quic;
  using vhb::transport::TransportKind;
  loads.push_back(
      {"tcp", [](Target& t) { return t.serve(tcp, loopback_endpoint(TransportKind::Tcp, 0)); },
       [](std::uint16_t port) -> std::unique_ptr<FloodConnection> { return std::make_unique<TcpFlood>(port); }});
  loads.push_back(
      {"quic", [](Target& t) { return t.serve(quic, loopback_endpoint(TransportKind::Quic, 0)); },
       [](std::uint16_t port) -> std::unique_ptr<FloodConnection> { return std::make_unique<QuicFlood>(port); }});
  return loads;
}

// The flooder process: reads "<count>\n" commands (0: every connection
// leaves) and answers "ok\n" once its connections have sent their flood.
[[noreturn]] void run_flooder(const HostileLoad& load, std::uint16_t port, int commands, int answers) {
  std::vector<std::unique_ptr<FloodConnection>> open;
  FILE* in = fdopen(commands, "r");
  int count = 0;
  while (std::fscanf(in, "%d", &count) == 1) {
    if (count == 0) open.clear();
    try {
      while (static_cast<int>(open.size()) < count) open.push_back(load.flood(port));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "flooder: %s\n", e.what());
    }
    if (::write(answers, "ok\n", 3) != 3) break;
  }
  std::_Exit(0);
}

struct Flooder {
  pid_t pid = -1;
  int commands = -1;
  int answers = -1;
  void want(int connections) const {
    const auto line = std::to_string(connections) + "\n";
    if (::write(commands, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("flooder");
    char ok[3];
    if (::read(answers, ok, sizeof ok) != 3) throw std::runtime_error("flooder gone");
  }
  ~Flooder() {
    if (commands >= 0) ::close(commands);
    if (answers >= 0) ::close(answers);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

void measure(const HostileLoad& load) {
  // The flooder forks before the target starts its thread.
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
  // The port is not known yet: the child learns it first.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    std::uint16_t port = 0;
    if (::read(to_child[0], &port, sizeof port) != sizeof port) std::_Exit(1);
    run_flooder(load, port, to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  Flooder flooder{pid, to_child[1], from_child[0]};

  Target target;
  const std::uint16_t port = load.serve(target);
  if (::write(flooder.commands, &port, sizeof port) != sizeof port) throw std::runtime_error("flooder");
  std::this_thread::sleep_for(kSettle);

  auto report = [&](const char* phase) {
    std::this_thread::sleep_for(kSettle);
    const auto held = target.held();
    std::printf("%-5s %-28s rss %7ld KiB   connections %2zu   held by the connections %8.1f KiB\n", load.name, phase,
                resident_kib(), held.connections, static_cast<double>(held.bytes) / 1024);
    std::fflush(stdout);
  };
  report("idle");
  flooder.want(1);
  report("one flooding connection");
  flooder.want(kManyConnections);
  report("sixteen flooding connections");
  flooder.want(0);
  if (!target.wait_until_all_gone(std::chrono::seconds(30))) std::printf("%s: connections still open\n", load.name);
  report("after they left");
  malloc_trim(0);
  report("after they left, trimmed");
}

}  // namespace

int main() {
  if (!in_own_network_namespace()) {
    std::fprintf(stderr,
                 "hostile_load_bench listens and floods on loopback: run it in a network namespace of its own "
                 "(scripts/bench hostile_load)\n");
    return 2;
  }
  try {
    for (const auto& load : hostile_loads()) measure(load);
  } catch (const std::exception& e) {
    std::printf("hostile load: %s\n", e.what());
    return 1;
  }
  return 0;
}
