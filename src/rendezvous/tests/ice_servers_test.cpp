// ICE-server resolution and its TURN cache under the test clock, with a
// Signaling that counts its lookups; and once against the real client.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "rendezvous/ice_servers.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/rendezvous_server.hpp"
#include "testing/result_value.hpp"

namespace vhb::rendezvous {
namespace {

using namespace std::chrono_literals;

// The rows fit a delay of the TTL less 300 s, held between 60 s and 86'100 s: 361 gives 61, 59
// gives the lower bound, and 1'000'000 is cut to the upper one. The TTL is unsigned, so for values
// under 300 a plain subtraction would wrap round to a huge delay.
TEST(TurnRefreshDelay, Table) {
  const std::vector<std::pair<std::uint64_t, std::chrono::seconds>> cases = {
      {0, 60s},    {59, 60s},     {60, 60s},         {360, 60s},           {361, 61s},
      {600, 300s}, {3600, 3300s}, {86'400, 86'100s}, {1'000'000, 86'100s},
  };
  for (const auto& [ttl, delay] : cases) EXPECT_EQ(turn_refresh_delay(ttl), delay) << ttl;
}

// Answers each lookup after `delay` of test time with the next reply in line.
class ScriptedTurn final : public Signaling {
 public:
  // Indexed by the lookup number, so reply 0 answers the first lookup; a lookup past the end gets
  // none, which is how the tests script a failure.
  std::vector<std::optional<TurnInfo>> replies;
  std::size_t lookups = 0;
  rt::Duration delay{0};

  rt::Task<SignalingResult<void>> send(std::string, std::vector<std::uint8_t>) override {
    co_return SignalingResult<void>();
  }
  rt::Task<SignalingResult<std::vector<PolledMessage>>> poll(std::vector<std::string>,
                                                             std::chrono::nanoseconds) override {
    co_return std::vector<PolledMessage>{};
  }
  rt::Task<std::optional<TurnInfo>> turn() override {
    // The number is taken before the sleep, so a second lookup started during the delay would be
    // counted and would use up the next reply.
    const std::size_t n = lookups++;
    // A zero delay skips the sleep, so such a lookup completes without test time having to pass.
    if (delay.count() > 0) co_await rt::sleep_for(delay);
    co_return n < replies.size() ? replies[n] : std::nullopt;
  }
};

class IceServersTest : public ::testing::Test {
 protected:
  // Calls within one test share the same signaling_ and cache_, so a later call sees what an
  // earlier one cached; googletest builds a new fixture for each test.
  IceServers resolve(const WebRtcConfig& config) {
    return testing::block_on(ioc_, clock_, resolve_ice_servers(config, signaling_, cache_));
  }
  boost::asio::io_context ioc_;
  rt::TestClock clock_;
  // Has to stay below clock_, which it refers to: members are built in order and destroyed in
  // reverse.
  rt::ScopedClock scoped_{clock_};
  ScriptedTurn signaling_;
  TurnCache cache_;
  const WebRtcConfig defaults_ = default_webrtc_config();
  const TurnServer a_{"turn:a:3478", "u", "p"};
  const TurnServer b_{"turn:b:3478", "v", "q"};
};

TEST_F(IceServersTest, DefaultsAreReservedAddresses) {
  EXPECT_EQ(defaults_.stun_urls,
            (std::vector<std::string>{"stun:stun1.vhb.invalid:3478", "stun:stun2.vhb.invalid:19302"}));
  EXPECT_TRUE(defaults_.turn_servers.empty());
  EXPECT_FALSE(defaults_.include_loopback);
}

TEST_F(IceServersTest, CachedUntilFiftyFiveMinutesThenFetchedAgain) {
  // A TTL of 3600 s gives a refresh delay of 3300 s, the fifty-five minutes. Only two replies are
  // scripted, so the third and later lookups fail.
  signaling_.replies = {TurnInfo{{a_}, 3600}, TurnInfo{{b_}, 3600}};
  const IceServers first = resolve(defaults_);
  EXPECT_EQ(first, (IceServers{defaults_.stun_urls, {a_}, false}));
  clock_.advance(3299s);
  EXPECT_EQ(resolve(defaults_).turn_servers, std::vector<TurnServer>{a_});
  EXPECT_EQ(signaling_.lookups, 1U);
  // 3299 s and 1 s make exactly 3300 s: the entry is already stale when its delay has just passed,
  // not one second later.
  clock_.advance(1s);
  // A success after a success replaces the servers.
  EXPECT_EQ(resolve(defaults_).turn_servers, std::vector<TurnServer>{b_});
  EXPECT_EQ(signaling_.lookups, 2U);
  // A failure after a success empties the cache: the next attempt looks again.
  clock_.advance(3300s);
  EXPECT_TRUE(resolve(defaults_).turn_servers.empty());
  EXPECT_FALSE(cache_.entry());
  EXPECT_TRUE(resolve(defaults_).turn_servers.empty());
  // Two lookups succeeded and two failed; the failures came with no time between them, so a
  // failure is not remembered.
  EXPECT_EQ(signaling_.lookups, 4U);
  // Losing TURN leaves the STUN list as configured.
  EXPECT_EQ(resolve(defaults_).stun_urls, defaults_.stun_urls);
}

TEST_F(IceServersTest, ConfiguredTurnOrLoopbackNeverLooksUp) {
  WebRtcConfig configured = defaults_;
  configured.turn_servers = {a_};
  WebRtcConfig loopback = defaults_;
  loopback.include_loopback = true;
  // The repeats would show up in the count if either configuration looked up even once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(resolve(configured).turn_servers, std::vector<TurnServer>{a_});
    EXPECT_EQ(resolve(loopback), (IceServers{defaults_.stun_urls, {}, true}));
  }
  EXPECT_EQ(signaling_.lookups, 0U);
}

TEST_F(IceServersTest, TwoAttemptsTogetherShareOneLookup) {
  signaling_.replies = {TurnInfo{{a_}, 600}};
  // The delay keeps the first lookup pending while the second attempt starts; without it the
  // second could simply find a filled cache.
  signaling_.delay = 2s;
  auto one = rt::spawn(ioc_.get_executor(), resolve_ice_servers(defaults_, signaling_, cache_));
  auto two = rt::spawn(ioc_.get_executor(), resolve_ice_servers(defaults_, signaling_, cache_));
  ASSERT_TRUE(testing::run_until(ioc_, clock_, [&] { return one.is_finished() && two.is_finished(); }));
  EXPECT_EQ(signaling_.lookups, 1U);
  ASSERT_TRUE(cache_.entry());
  // With a single scripted reply, a second lookup would have got none, so this also shows that the
  // shared result was stored.
  EXPECT_EQ(cache_.entry()->servers, std::vector<TurnServer>{a_});
}

class IceServersAgainstServer : public testing::WithRendezvousServer<> {};

// A service that answers 500: every attempt looks up once and goes on with STUN alone.
TEST_F(IceServersAgainstServer, FailingServiceEveryAttemptLooksUpOnce) {
  server_->control(R"({"force":{"path":"/v1/turn","status":500,"body":"{}"}})");
  boost::asio::io_context ioc;
  auto client = testing::ok(check_rendezvous_url(ioc.get_executor(), server_->http_url()));
  TurnCache cache;
  const WebRtcConfig config = default_webrtc_config();
  for (int i = 0; i < 2; ++i) {
    auto got = testing::block_on_real(ioc, resolve_ice_servers(config, *client, cache));
    EXPECT_EQ(got, (IceServers{config.stun_urls, {}, false}));
  }
  // One request for each pass of the loop: the 500 was not cached.
  EXPECT_EQ(nlohmann::json::parse(server_->requests()).size(), 2U);
  // A reply over 64 KiB is not held: none.
  std::string big =
      R"({"iceServers":[{"urls":"turn:a","username":"u","credential":")" + std::string(70'000, 'c') + R"("}]})";
  server_->control(nlohmann::json{{"force", {{"path", "/v1/turn"}, {"status", 200}, {"body", big}}}}.dump());
  EXPECT_TRUE(testing::block_on_real(ioc, resolve_ice_servers(config, *client, cache)).turn_servers.empty());
  // The first "ccc" lies in the credential, so this cuts it from 70'000 to 60'000 characters and
  // brings the whole reply under 65'536 bytes. The oversized reply left nothing cached, so the
  // next attempt does ask the server again.
  big.replace(big.find("ccc"), 10'000, "");
  server_->control(nlohmann::json{{"force", {{"path", "/v1/turn"}, {"status", 200}, {"body", big}}}}.dump());
  EXPECT_EQ(testing::block_on_real(ioc, resolve_ice_servers(config, *client, cache)).turn_servers.size(), 1U);
}

}  // namespace
}  // namespace vhb::rendezvous
