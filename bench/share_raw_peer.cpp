// The PC's end of a bare data channel to a browser page, for the share-link
// benchmark: the same webrtcbin stack and peer connections as a share link,
// and the same send loop (pause while more than the high water mark waits
// in the channel), with no sealing, file reads or hashing. The page offers;
// the descriptions go through stdin and stdout, one JSON line each.
//
//   share_raw_peer MIB [MESSAGE_BYTES [HIGH_WATER_BYTES [PAUSE_MS]]]
//
// Reads {"sdp": offer} and writes {"sdp": answer}; once the page's first
// message arrives, sends MIB MiB as messages of MESSAGE_BYTES (16 KiB) and
// waits for one more message from the page, then writes
// {"seconds": s, "cpu": s} (first send to that message, and the process's
// CPU time over the same span, every thread), with "threads": each thread
// name's CPU time since the start. Exits 1 on any failure.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "share_link/download.hpp"
#include "transport_webrtc/local_description.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace {

using namespace vhb;
using namespace vhb::transport_webrtc;
using namespace vhb::share_link;

constexpr std::size_t kMib = 1 << 20;

double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return of(use.ru_utime) + of(use.ru_stime);
}

// CPU seconds by thread name, from /proc: which of the stack's threads works.
std::map<std::string, double> thread_seconds() {
  std::map<std::string, double> by_name;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream stat(task.path() / "stat");
    std::string name, line;
    std::getline(comm, name);
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
      if (i >= 11) ticks += std::stod(field);
    }
    by_name[name] += ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return by_name;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "share_raw_peer: %s\n", what.c_str());
  std::exit(1);
}

struct Plan {
  std::size_t bytes = 0;
  std::size_t message = 16 * 1024;
  std::size_t high_water = kShareHighWater;
  std::chrono::milliseconds pause = kShareBackPressurePause;
};

rt::Task<void> serve(NewPeerConnectionFor peers, Plan plan) {
  std::string line;
  if (!std::getline(std::cin, line)) fail("no offer on stdin");
  auto offer = nlohmann::json::parse(line, nullptr, false);
  if (!offer.is_object() || !offer["sdp"].is_string()) fail("the offer line is not {\"sdp\": ...}");

  auto creating = peers({});
  auto created = co_await std::move(creating);
  if (!created) fail(created.error().display());
  auto peer = *created;
  auto slot = on_share_data_channel(*peer);
  auto applying = peer->set_remote_description({SdpType::Offer, offer["sdp"].get<std::string>()});
  if (auto set = co_await std::move(applying); !set) fail(set.error());
  auto answering = peer->create_answer();
  auto answer = co_await std::move(answering);
  if (!answer) fail(answer.error());
  auto gathering = gather_local_description(*peer, std::move(*answer));
  auto local = co_await std::move(gathering);
  if (!local) fail(local.error().display());
  std::cout << nlohmann::json{{"sdp", local->sdp}}.dump() << std::endl;

  auto received = co_await slot.recv();
  if (!received || !*received) fail("no data channel");
  auto channel = std::move(*received);
  auto opened = std::make_shared<rt::Event>();
  channel->on_open([opened] { opened->set(); });
  co_await opened->wait();
  auto detached = channel->detach();
  if (!detached) fail(detached.error());
  auto messages = std::move(*detached);

  std::vector<std::uint8_t> reply(kShareReplyBuffer);
  auto going = messages->read_message(reply);
  if (auto go = co_await std::move(going); !go || *go == 0) fail("the page never asked for the bytes");

  std::vector<std::uint8_t> block(plan.message, 0x5a);
  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = cpu_seconds();
  for (std::size_t sent = 0; sent < plan.bytes; sent += block.size()) {
    const auto n = std::min(block.size(), plan.bytes - sent);
    // The share link's own back-pressure.
    while (messages->buffered_amount() > plan.high_water) co_await rt::sleep_for(plan.pause);
    auto sending = messages->send_message(std::span(block.data(), n));
    if (auto ok = co_await std::move(sending); !ok) fail("the channel stopped taking messages");
  }
  auto confirming = messages->read_message(reply);
  if (auto done = co_await std::move(confirming); !done || *done == 0) fail("the page never confirmed");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::cout << nlohmann::json{{"seconds", took.count()},
                              {"cpu", cpu_seconds() - cpu_before},
                              {"threads", thread_seconds()}}
                   .dump()
            << std::endl;
  auto closing = messages->close();
  co_await std::move(closing);
  auto ending = peer->close();
  co_await std::move(ending);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) fail("usage: share_raw_peer MIB [MESSAGE_BYTES [HIGH_WATER_BYTES [PAUSE_MS]]]");
  Plan plan;
  plan.bytes = std::stoul(argv[1]) * kMib;
  if (argc > 2) plan.message = std::stoul(argv[2]);
  if (argc > 3) plan.high_water = std::stoul(argv[3]);
  if (argc > 4) plan.pause = std::chrono::milliseconds(std::stoul(argv[4]));
  if (plan.message == 0) fail("a message has at least one byte");
  boost::asio::io_context ioc;
  auto peers = gst_peer_connections_for(transport_webrtc_gst::create_webrtcbin_peer, rt::WorkerPool(2));
  auto task = rt::spawn(ioc.get_executor(), serve(std::move(peers), plan));
  while (!task.is_finished()) ioc.run_one_for(std::chrono::milliseconds(100));
  return 0;
}
