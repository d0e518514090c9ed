// The agent socket's costs beside the floor under them, in one run:
//   - a bare Asio line echo over a Unix socket (one connection, one line out,
//     one back: the round trip nothing can beat);
//   - status-like round trips through the IPC server and client with a
//     trivial handler (goal: at least half the echo's rate);
//   - pushes per second from the agent's channel to one subscriber (goal: at
//     least 0.3 of the echo's rate).
// Everything runs on one thread with one io_context, as the agent does.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ipc/client.hpp"
#include "ipc/endpoint.hpp"
#include "ipc/server.hpp"
#include "rt/spawn.hpp"
#include "same_run_figures.hpp"

namespace {

namespace asio = boost::asio;
using vhb::rt::Task;
using Socket = asio::local::stream_protocol::socket;

// Round trips in one benchmark iteration. Spawning the client task and driving it happen once per
// 2000 trips, so their cost hardly shows in the rate.
constexpr int kBatch = 2000;
// The newline is part of the message: echo_server reads up to it, and a line without one would
// leave both ends waiting.
const std::string kRequestLine = R"({"id":1,"req":{"method":"status","params":{}}})"
                                 "\n";
const std::string kReplyLine = R"({"id":1,"ok":{"running":true,"pid":4242,"device":"Office PC"}})"
                               "\n";

// Steps the loop until this one task is done. A plain run() would not return here, because the
// server tasks stay pending on the same io_context. The task must be able to finish through work
// on `ioc`, since nothing else ends the loop.
void drive_to_end(asio::io_context& ioc, const vhb::rt::TaskHandle<void>& task) {
  while (!task.is_finished()) ioc.run_one();
}

// Answers each line with the same ready-made reply without looking at it, so only socket and
// scheduling costs remain. The shared_ptr held by the coroutine keeps the socket alive while a
// read is pending.
Task<void> echo_server(std::shared_ptr<Socket> socket) {
  asio::streambuf buffer;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(*socket, buffer, '\n', asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // A read may bring in more than one line; dropping just the n bytes up to and including the
    // newline keeps the rest for the next turn.
    buffer.consume(n);
    auto [wec, wn] = co_await asio::async_write(*socket, asio::buffer(kReplyLine), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

// Keeps one request in flight at a time. Unlike the server it takes no error tuple, so a broken
// socket throws and ends the task.
Task<void> echo_client(std::shared_ptr<Socket> socket, int count) {
  asio::streambuf buffer;
  for (int i = 0; i < count; ++i) {
    co_await asio::async_write(*socket, asio::buffer(kRequestLine), asio::use_awaitable);
    const std::size_t n = co_await asio::async_read_until(*socket, buffer, '\n', asio::use_awaitable);
    buffer.consume(n);
  }
}

void BM_BareUnixLineEcho(benchmark::State& state) {
  asio::io_context ioc;
  auto a = std::make_shared<Socket>(ioc);
  auto b = std::make_shared<Socket>(ioc);
  asio::local::connect_pair(*a, *b);
  // Spawned once and left waiting for the next line between iterations, so one connection serves
  // the whole benchmark.
  vhb::rt::spawn(ioc.get_executor(), echo_server(b));
  for (auto _ : state) drive_to_end(ioc, vhb::rt::spawn(ioc.get_executor(), echo_client(a, kBatch)));
  // Counts round trips, not iterations: 3 iterations make 6000 items. The summary table reads the
  // items_per_second that comes from this.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareUnixLineEcho)->Unit(benchmark::kMillisecond);

// Gives the same fields as kReplyLine whatever is asked, so that the difference from the echo is
// the cost of the IPC layers and the JSON.
class StatusHandler final : public vhb::ipc::IpcRequestHandler {
 public:
  Task<boost::system::result<nlohmann::json, std::string>> handle(nlohmann::json) override {
    nlohmann::json status = nlohmann::json::object();
    status["running"] = true;
    status["pid"] = 4242;
    status["device"] = "Office PC";
    // The tag picks the success side explicitly, as a JSON value can itself be built from a
    // string, the error type.
    co_return boost::system::result<nlohmann::json, std::string>(boost::system::in_place_value, std::move(status));
  }
};

// An agent's server on a temporary data directory, and one connected client.
struct BenchAgent {
  BenchAgent() {
    char pattern[] = "/tmp/vhb-ipc-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    env = {.runtime_dir = dir, .temp_dir = dir, .uid = ::geteuid()};
    auto endpoint = vhb::ipc::create_agent_endpoint(dir / "data", env);
    if (!endpoint) std::abort();
    // The handle is kept because the destructor has to wait for this task.
    server = vhb::rt::spawn(
        ioc.get_executor(),
        vhb::ipc::serve_agent_socket(std::move(*endpoint), std::make_shared<StatusHandler>(), pushes, stop));
    // Server and client share the one thread, so driving the connecting task also runs the
    // server's side of it.
    auto connecting = vhb::rt::spawn(ioc.get_executor(), connect(this));
    drive_to_end(ioc, connecting);
    // connect() reports failure just by leaving `client` empty.
    if (!client) std::abort();
  }
  // The order matters: the client goes first, then the server is told to stop and driven to its
  // end while the members it uses still exist, and the directory is removed last.
  ~BenchAgent() {
    client.reset();
    stop.cancel();
    drive_to_end(ioc, server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  static Task<void> connect(BenchAgent* self) {
    auto c = co_await vhb::ipc::ipc_connect(self->dir / "data", self->env);
    if (c) self->client.emplace(std::move(*c));
  }

  // Declared first, so destroyed last, after the handles and the client that work on it.
  asio::io_context ioc;
  std::filesystem::path dir;
  vhb::ipc::EndpointEnvironment env;
  // Four times the 256 pushes that pushes_to_one sends before it starts to receive.
  vhb::ipc::PushSender pushes{1024};
  vhb::rt::CancellationToken stop;
  vhb::rt::TaskHandle<void> server;
  std::optional<vhb::ipc::IpcClient> client;
};

// Builds each request anew, so the JSON work counts in the measured time, whereas the echo sends a
// constant line.
Task<void> status_round_trips(vhb::ipc::IpcClient client, int count) {
  for (int i = 0; i < count; ++i) {
    nlohmann::json request = nlohmann::json::object();
    request["method"] = "status";
    request["params"] = nlohmann::json::object();
    auto answer = co_await client.request(std::move(request));
    if (!answer) std::abort();
  }
}

void BM_IpcStatusRoundTrip(benchmark::State& state) {
  BenchAgent agent;
  for (auto _ : state)
    drive_to_end(agent.ioc, vhb::rt::spawn(agent.ioc.get_executor(), status_round_trips(*agent.client, kBatch)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_IpcStatusRoundTrip)->Unit(benchmark::kMillisecond);

// Publishes in steps the channel can hold and waits for each step to arrive.
Task<void> pushes_to_one(vhb::ipc::PushSender pushes, vhb::rt::BroadcastReceiver<vhb::ipc::ClientPush>* receiver,
                         int count) {
  // Made once and shared by all sends, which keeps building the text out of the figure.
  const auto event = std::make_shared<const std::string>(
      R"({"type":"node-event","payload":{"kind":"peer_connected","peer":"Office PC"}})");
  constexpr int kStep = 256;
  for (int sent = 0; sent < count; sent += kStep) {
    for (int i = 0; i < kStep; ++i) pushes.send(event);
    for (int i = 0; i < kStep; ++i) {
      auto push = co_await receiver->recv();
      if (!push) std::abort();
    }
  }
}

// Hands the receiver out through `out`, which must outlive the task; the caller drives the task to
// its end before reading it.
Task<void> subscribe_into(vhb::ipc::IpcClient client,
                          std::optional<vhb::rt::BroadcastReceiver<vhb::ipc::ClientPush>>* out) {
  auto receiver = co_await client.subscribe();
  if (!receiver) std::abort();
  out->emplace(std::move(*receiver));
}

void BM_IpcPushesToOneSubscriber(benchmark::State& state) {
  BenchAgent agent;
  std::optional<vhb::rt::BroadcastReceiver<vhb::ipc::ClientPush>> receiver;
  // Subscribes before the timed loop and before the first push; the same receiver then serves
  // every iteration.
  drive_to_end(agent.ioc, vhb::rt::spawn(agent.ioc.get_executor(), subscribe_into(*agent.client, &receiver)));
  for (auto _ : state)
    drive_to_end(agent.ioc,
                 vhb::rt::spawn(agent.ioc.get_executor(), pushes_to_one(agent.pushes, &*receiver, kBatch * 4)));
  state.SetItemsProcessed(state.iterations() * kBatch * 4);
}
BENCHMARK(BM_IpcPushesToOneSubscriber)->Unit(benchmark::kMillisecond);

// The names here repeat the benchmark functions above, so renaming one means changing it here too.
// The 1000 goes with the k/s unit: 50000 items per second read as 50 k/s.
const vhb::bench::AnchoredFigure kAnchoredFigures[] = {
    {{"status round trips", "BM_IpcStatusRoundTrip", "", "items_per_second", 1000, "k/s"},
     {"bare Unix line echo", "BM_BareUnixLineEcho", "", "items_per_second", 1000, "k/s"},
     ">= 0.5"},
    {{"pushes to one subscriber", "BM_IpcPushesToOneSubscriber", "", "items_per_second", 1000, "k/s"},
     {"bare Unix line echo", "BM_BareUnixLineEcho", "", "items_per_second", 1000, "k/s"},
     ">= 0.3"},
};

}  // namespace

int main(int argc, char** argv) { return vhb::bench::run_with_anchored_figures(argc, argv, kAnchoredFigures); }
