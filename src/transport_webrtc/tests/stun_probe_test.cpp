// Asking the configured STUN servers before a peer connection is made: real
// sockets on loopback, stand-in servers that answer or stay silent, a name
// that does not resolve and a port that refuses.
#include "transport_webrtc/stun_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "testing/drive.hpp"
#include "transport_webrtc/tests/stun_stand_in.hpp"

namespace vhb::transport_webrtc {
namespace {

using test::StunStandIn;

TEST(StunUrl, HostAndPort) {
  const struct {
    std::string url;
    std::optional<StunServer> server;
  } cases[] = {
      {"stun:stun.example:19302", StunServer{"stun.example", 19302}},
      {"stun://192.0.2.1:3478", StunServer{"192.0.2.1", 3478}},
      {"stun:stun.example", StunServer{"stun.example", 3478}},
      {"stun:[2001:db8::1]:5349", StunServer{"2001:db8::1", 5349}},
      {"stun:[2001:db8::1]", StunServer{"2001:db8::1", 3478}},
      {"stun:host:3478?transport=udp", StunServer{"host", 3478}},
      {"turn:host:3478", std::nullopt},
      {"stun::3478", std::nullopt},
      {"stun:host:0", std::nullopt},
      {"stun:host:99999", std::nullopt},
      {"stun:[2001:db8::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stun_url(c.url), c.server) << c.url;
}

struct StunProbe : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{1};
  ~StunProbe() override { pool.join(); }
  std::optional<std::string> probe(std::vector<std::string> urls) {
    return testing::block_on_real(ioc, first_answering_stun(std::move(urls), pool), std::chrono::seconds(10));
  }
};

// Every server is asked; one that does not resolve or stays silent holds nothing up.
TEST_F(StunProbe, EveryServerIsAskedAndTheOneThatAnswersIsTaken) {
  StunStandIn silent(StunStandIn::Mode::silent);
  StunStandIn answering(StunStandIn::Mode::answer);
  EXPECT_EQ(probe({"stun:stun1.vhb.invalid:3478", silent.url(), answering.url()}), answering.url());
  // Both requests went out together; the silent server's own thread may
  // count its one just after the answer has come back.
  for (int i = 0; i < 200 && silent.requests() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(silent.requests(), 1);
  EXPECT_EQ(answering.requests(), 1);
}

TEST_F(StunProbe, NoneWhenNoServerAnswers) {
  StunStandIn silent(StunStandIn::Mode::silent);
  EXPECT_EQ(probe({"stun:stun1.vhb.invalid:3478", "stun:127.0.0.1:9", silent.url()}), std::nullopt);
  // Asked again at 100 and 250 ms; the server's own thread may count the
  // last request just after the probe has given up.
  for (int i = 0; i < 200 && silent.requests() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(silent.requests(), 3);
  EXPECT_EQ(probe({}), std::nullopt);
  EXPECT_EQ(probe({"stun:stun2.vhb.invalid:19302", "turn:127.0.0.1:3478"}), std::nullopt);
}

}  // namespace
}  // namespace vhb::transport_webrtc
