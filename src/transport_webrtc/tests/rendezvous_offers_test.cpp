/*
 * Runs the dialling and the watching side of RendezvousOffers against a mailbox service in memory.
 * A dialler's offer goes through send into b's offer mailbox, where a hook opens it and puts
 * answers into the mailbox of that session for the dialler's poll to find. On the other side a
 * spawned watch polls b's offer mailbox and hands what passes to a callback, which keeps the means
 * to answer. Offers carry wall-clock times, so the fixture sets the clock, and a watch must be
 * cancelled and finished before its fixture goes. The clock window and seen-offer memory are also
 * tested alone.
 */
#include "transport_webrtc/rendezvous_offers.hpp"

#include <map>

#include "log/capture.hpp"
#include "rt/sleep.hpp"
#include "testing/result_value.hpp"
#include "transport_webrtc/tests/memory_stack_fixture.hpp"

namespace vhb::transport_webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using rendezvous::SignalingResult;
using transport::TransportResult;

TEST(OfferClockWindow, SixtySecondsEitherWay) {
  const std::uint64_t now = 1'700'000'000;
  struct Case {
    std::uint64_t ts;
    bool fresh;
  };
  // Both edges are inclusive: a difference of 60 s passes and 61 s does not, whether the offer is
  // behind or ahead.
  for (const auto& c : std::vector<Case>{{now, true},
                                         {now - 60, true},
                                         {now - 61, false},
                                         {now + 60, true},
                                         {now + 61, false},
                                         {0, false}}) {
    EXPECT_EQ(within_clock_window(c.ts, now), c.fresh) << c.ts;
  }
  // With unsigned times, 0 - 30 would wrap to a huge age, so the difference has to be taken from
  // the larger value.
  EXPECT_TRUE(within_clock_window(30, 0)) << "a clock before 1970 reads 0";
}

TEST(SeenOffers, ARepeatWithinTheWindowRefreshesItsTime) {
  rendezvous::SessionId one{}, two{};
  two[0] = 1;
  SeenOffers seen;
  EXPECT_TRUE(seen.first_sight(one, 1000));
  EXPECT_FALSE(seen.first_sight(one, 1000));
  EXPECT_TRUE(seen.first_sight(two, 1000));
  // Seen exactly 120 s earlier: still a repeat, and its time moves on.
  EXPECT_FALSE(seen.first_sight(one, 1120));
  // 240 s after the first sight but 120 s after the repeat at 1120: this is a repeat only because
  // that look moved the time on.
  EXPECT_FALSE(seen.first_sight(one, 1240));
  // 121 s after: purged first, so answered again.
  EXPECT_TRUE(seen.first_sight(one, 1361));
  EXPECT_TRUE(seen.first_sight(two, 1361)) << "the other entry was purged by the same look";
  // A clock that went back counts as no age.
  EXPECT_FALSE(seen.first_sight(two, 1000));
}

// The rendezvous service in memory: messages stored by mailbox id, polls
// by read token, each message given once; an empty poll waits out its time.
struct MemoryService final : rendezvous::Signaling {
  std::map<std::string, std::vector<Bytes>> boxes;
  std::vector<std::string> sent_to;
  int polls = 0;
  std::optional<std::string> refuse_send;
  // Runs after a message is stored, with its mailbox id.
  std::function<void(const std::string&, const Bytes&)> on_send;

  // The mailbox is noted before the refusal, so sent_to counts refused messages too, but a refused
  // one is neither stored nor shown to on_send. The hook runs before the sender gets its result,
  // so an answer it stores is already there at the dialler's first poll.
  rt::Task<SignalingResult<void>> send(std::string mailbox, Bytes body) override {
    sent_to.push_back(mailbox);
    if (refuse_send) co_return *refuse_send;
    boxes[mailbox].push_back(body);
    if (on_send) on_send(mailbox, body);
    co_return SignalingResult<void>{};
  }
  // Counts once per call, before looking, so a poll that is still waiting is already in `polls`. A
  // message that arrives during the wait is given only at its end, by the second take.
  rt::Task<SignalingResult<std::vector<rendezvous::PolledMessage>>> poll(std::vector<std::string> tokens,
                                                                         std::chrono::nanoseconds wait) override {
    ++polls;
    auto out = take(tokens);
    if (out.empty()) {
      co_await rt::sleep_for(wait);
      out = take(tokens);
    }
    co_return out;
  }
  rt::Task<std::optional<rendezvous::TurnInfo>> turn() override { co_return std::nullopt; }

  // Gives messages in the order of the tokens, then in the order they were stored. The bodies are
  // moved out, so the box is cleared at once; otherwise the next poll would give emptied messages.
  std::vector<rendezvous::PolledMessage> take(const std::vector<std::string>& tokens) {
    std::vector<rendezvous::PolledMessage> out;
    for (const auto& token : tokens) {
      auto id = rendezvous::mailbox_id(token);
      if (!id) continue;
      for (auto& body : boxes[*id]) out.push_back({token, std::move(body)});
      boxes[*id].clear();
    }
    return out;
  }
};

struct Device {
  noise::PrivateKey key = *noise::PrivateKey::generate();
  PublicKey public_key() const { return key.public_key(); }
  noise::PrivateKey share() const { return *key.share(); }
};

// The tests call this from either side: what is sealed with the keys of (a, b) is opened with
// those of (b, a), and both orders must lead to the same mailbox ids.
rendezvous::RendezvousKeys pair_keys(const Device& own, const Device& peer) {
  return *rendezvous::derive_rendezvous_keys(own.key, peer.public_key());
}

// Device a dials and device b answers, both through the one service, so a test can play either
// side by hand with the keys of the other.
struct RendezvousOffersTest : MemoryStackTest {
  std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
  Device a, b;
  log::CaptureSink capture;

  void SetUp() override { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))); }

  // What b would put into the answer mailbox of `session`.
  Bytes answer_from_b(const rendezvous::SessionId& session, std::string sdp) const {
    // The mailbox id is given to seal as well as the keys, which ties the message to that box: the
    // reader must pass the same id to open it.
    const auto keys = pair_keys(b, a);
    const auto box = rendezvous::derive_mailbox(keys, rendezvous::kAnswerPurpose, session);
    return rendezvous::seal(keys, rendezvous::bytes_of(box.id),
                            rendezvous::encode_signal({rendezvous::Answer{session, std::move(sdp)}}));
  }
  // Derived from b's public key and not from a session, so b can poll it before it knows of any
  // offer; answer mailboxes depend on the session instead.
  rendezvous::Mailbox offers_to_b() const {
    return rendezvous::derive_mailbox(pair_keys(a, b), rendezvous::kOfferPurpose, b.public_key());
  }
  // An offer from a to b, as a's dialler seals it.
  Bytes offer_from_a(const rendezvous::SessionId& session, std::uint64_t ts, std::string sdp = "v=0 offer") const {
    const auto keys = pair_keys(a, b);
    return rendezvous::seal(keys, rendezvous::bytes_of(offers_to_b().id),
                            rendezvous::encode_signal({rendezvous::Offer{session, std::move(sdp), ts}}));
  }
  // Gives nothing when the body does not open or parse. A signal of another kind makes std::get
  // throw, so pass only bodies expected to be offers.
  std::optional<rendezvous::Offer> opened_offer(const Bytes& body) const {
    const auto keys = pair_keys(b, a);
    auto plain = rendezvous::open_sealed(keys, rendezvous::bytes_of(offers_to_b().id), body);
    if (!plain) return std::nullopt;
    auto signal = rendezvous::Signal::deserialize(*plain);
    if (!signal) return std::nullopt;
    return std::get<rendezvous::Offer>(signal->value);
  }
};

TEST_F(RendezvousOffersTest, TheDiallerSkipsWhatIsNotTheAnswerToItsOwnSession) {
  RendezvousOffers dialler(service, a.share());
  std::optional<rendezvous::Offer> offer;
  // The session is chosen inside exchange_offer, so the answers can be made only here, once the
  // offer has been stored and opened.
  service->on_send = [&](const std::string& id, const Bytes& body) {
    if (id != offers_to_b().id) return;
    offer = opened_offer(body);
    ASSERT_TRUE(offer);
    const auto box = rendezvous::derive_mailbox(pair_keys(b, a), rendezvous::kAnswerPurpose, offer->session);
    rendezvous::SessionId earlier = offer->session;
    // Flipping one bit makes a session id that is certain to differ from the real one.
    earlier[0] ^= 1;
    auto& answers = service->boxes[box.id];
    answers.push_back(Bytes(40, 7));                         // does not open
    answers.push_back(answer_from_b(earlier, "v=0 stale"));  // an answer to another attempt
    answers.push_back(offer_from_a(offer->session, 0));      // an offer, sealed for another box
    answers.push_back(answer_from_b(offer->session, "v=0 answer"));
  };
  auto got = run(dialler.exchange_offer(b.public_key(), "v=0 offer"));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, "v=0 answer");
  // An ASSERT in the hook leaves only the lambda, so the offer is checked again here before it is
  // read.
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->sdp, "v=0 offer");
  EXPECT_EQ(offer->ts, 1'700'000'000u);
  EXPECT_EQ(service->sent_to, std::vector<std::string>{offers_to_b().id}) << "the offer is sent once";
}

TEST_F(RendezvousOffersTest, EachAttemptIsANewSessionAndASendFailureEndsIt) {
  RendezvousOffers dialler(service, a.share());
  std::vector<rendezvous::SessionId> sessions;
  service->on_send = [&](const std::string&, const Bytes& body) {
    auto offer = opened_offer(body);
    ASSERT_TRUE(offer);
    sessions.push_back(offer->session);
    const auto box = rendezvous::derive_mailbox(pair_keys(b, a), rendezvous::kAnswerPurpose, offer->session);
    // Stored while the send is still running, so each exchange finds its answer without waiting
    // out a poll.
    service->boxes[box.id].push_back(answer_from_b(offer->session, "v=0 answer"));
  };
  ASSERT_TRUE(run(dialler.exchange_offer(b.public_key(), "v=0 one")));
  ASSERT_TRUE(run(dialler.exchange_offer(b.public_key(), "v=0 two")));
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);

  service->refuse_send = "rendezvous refused the message: 503 Service Unavailable";
  // Taken after the two exchanges that worked; an equal count after the refusal shows that the
  // third attempt ended at the send.
  const int polls = service->polls;
  auto refused = run(dialler.exchange_offer(b.public_key(), "v=0 three"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "rendezvous refused the message: 503 Service Unavailable");
  EXPECT_FALSE(is_retryable(refused.error()));
  EXPECT_EQ(service->polls, polls) << "no answer is waited for";
}

TEST_F(RendezvousOffersTest, ALowOrderPeerKeyIsRefusedBeforeAnythingIsSent) {
  auto signaling = std::make_shared<RendezvousOffers>(service, a.share());
  const PublicKey zeros{};
  auto checked = signaling->check_peer(zeros);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(), "invalid peer key");
  EXPECT_TRUE(signaling->check_peer(b.public_key()));

  // The factory would hand out pair.a, so its close count can show a connection that was taken and
  // then closed on the refusal.
  NewPeerConnection peers = [this]() -> rt::Task<TransportResult<std::shared_ptr<PeerConnection>>> {
    co_return std::shared_ptr<PeerConnection>(pair.a);
  };
  auto transport = std::make_shared<WebRtcTransport>(
      ioc.get_executor(), "https://rv.test", a.public_key(), signaling, [] { return std::vector<PublicKey>{}; }, peers);
  auto r = run(transport->connect(rendezvous_endpoint("https://rv.test", zeros), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid peer key");
  EXPECT_TRUE(service->sent_to.empty());
  EXPECT_EQ(pair.a->close_calls(), 0u) << "no peer connection was made";
}

// Runs b's watch as a task beside the test. The callback fills `accepted` and `senders` together,
// so the same index in both belongs to one offer. `trusted` is read through a lambda on each call,
// so a test may change it while the watch runs.
struct WatchTest : RendezvousOffersTest {
  std::vector<std::pair<PublicKey, std::string>> accepted;
  std::vector<SendAnswer> senders;
  std::vector<PublicKey> trusted;
  rt::CancellationToken cancel;
  std::optional<rt::TaskHandle<void>> watching;
  std::shared_ptr<RendezvousOffers> listener;

  void start() {
    listener = std::make_shared<RendezvousOffers>(service, b.share());
    AcceptOffer accept = [this](const PublicKey& key, std::string sdp, SendAnswer send) {
      accepted.emplace_back(key, std::move(sdp));
      senders.push_back(std::move(send));
      return true;
    };
    watching = rt::spawn(ioc.get_executor(), listener->watch_offers([this] { return trusted; }, accept, cancel));
  }
  void deliver(Bytes body) { service->boxes[offers_to_b().id].push_back(std::move(body)); }
  // Lets the watch take what waits, through one poll's wait at most.
  void settle() {
    // One more poll is not enough: from a count of 0, poll 1 only starts to fetch the messages,
    // and the start of poll 2 shows that its reply has come back. The same count covers a poll
    // that was already waiting.
    const int polls = service->polls;
    testing::run_until(
        ioc, clock, [&] { return service->polls >= polls + 2; }, std::chrono::seconds(60));
  }
  // The watch and its callback use members of this fixture, so the task must end before they are
  // destroyed. `watching` is read without a check: every test built on this fixture has to start a
  // watch.
  void TearDown() override {
    cancel.cancel();
    EXPECT_TRUE(testing::run_until(
        ioc, clock, [&] { return watching->is_finished(); }, std::chrono::seconds(10)));
  }
  std::uint64_t now() const { return rt::unix_time_s(); }
};

TEST_F(WatchTest, FreshOffersAreAnsweredOnceAndTheAnswerIsSealedForTheSession) {
  trusted = {b.public_key(), a.public_key()};  // its own key is no peer: nothing opens there
  start();
  rendezvous::SessionId s1{}, s2{}, s3{}, s4{};
  s1[0] = 1, s2[0] = 2, s3[0] = 3, s4[0] = 4;
  const Bytes first = offer_from_a(s1, now(), "v=0 first");
  deliver(first);
  deliver(first);  // the same sealed offer twice in one reply
  // Just outside the window, while the next one is just inside. If the clock moves on before the
  // watch reads them, this one only gets older and the other only comes nearer, so both results
  // hold.
  deliver(offer_from_a(s2, now() - 61));
  deliver(offer_from_a(s3, now() + 60, "v=0 ahead"));
  {
    const auto keys = pair_keys(a, b);
    // Sealed with the right keys for the right mailbox, so it opens; only its kind, an answer,
    // keeps it from being accepted.
    deliver(rendezvous::seal(keys, rendezvous::bytes_of(offers_to_b().id),
                             rendezvous::encode_signal({rendezvous::Answer{s4, "v=0 answer"}})));
  }
  deliver(Bytes(27, 1));
  settle();
  deliver(first);  // and again in a later poll
  settle();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[0], (std::pair{a.public_key(), std::string("v=0 first")}));
  EXPECT_EQ(accepted[1], (std::pair{a.public_key(), std::string("v=0 ahead")}));

  ASSERT_TRUE(run(senders[0]("v=0 my answer")));
  // The keys as a derives them: the answer is opened the way the dialler would, in the mailbox of
  // s1. Nothing polls that box here, so the message is still in it.
  const auto keys = pair_keys(a, b);
  const auto box = rendezvous::derive_mailbox(keys, rendezvous::kAnswerPurpose, s1);
  ASSERT_EQ(service->boxes[box.id].size(), 1u);
  auto plain = rendezvous::open_sealed(keys, rendezvous::bytes_of(box.id), service->boxes[box.id][0]);
  ASSERT_TRUE(plain);
  auto signal = rendezvous::Signal::deserialize(*plain);
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (rendezvous::Signal{rendezvous::Answer{s1, "v=0 my answer"}}));
}

TEST_F(WatchTest, WithoutTrustedDevicesNothingIsPolledAndANewDeviceIsWatchedFromTheNextPass) {
  start();
  // The condition is never true, so the full 12 s pass and the watch has had time for several
  // passes.
  testing::run_until(
      ioc, clock, [] { return false; }, std::chrono::seconds(12));
  EXPECT_EQ(service->polls, 0);
  // Waits in the mailbox before its sender is trusted. The search below lasts 10 s at most, so the
  // offer is still within its 60 s when it is read.
  deliver(offer_from_a({}, now()));
  trusted = {a.public_key()};
  testing::run_until(
      ioc, clock, [&] { return !accepted.empty(); }, std::chrono::seconds(10));
  ASSERT_EQ(accepted.size(), 1u);
}

TEST_F(WatchTest, AFailedPollIsLoggedAndTriedAgain) {
  // Fails at once without waiting, so the time that passes between polls is the watch's own pause.
  struct Failing final : rendezvous::Signaling {
    int polls = 0;
    rt::Task<SignalingResult<void>> send(std::string, Bytes) override { co_return SignalingResult<void>{}; }
    rt::Task<SignalingResult<std::vector<rendezvous::PolledMessage>>> poll(std::vector<std::string>,
                                                                           std::chrono::nanoseconds) override {
      ++polls;
      co_return std::string("rendezvous unreachable: refused");
    }
    rt::Task<std::optional<rendezvous::TurnInfo>> turn() override { co_return std::nullopt; }
  };
  auto failing = std::make_shared<Failing>();
  trusted = {a.public_key()};
  listener = std::make_shared<RendezvousOffers>(failing, b.share());
  // Started by hand, because start() would use the in-memory service. The callback may stay empty
  // since no offer ever arrives, and filling `watching` lets TearDown end the task.
  watching = rt::spawn(ioc.get_executor(), listener->watch_offers([this] { return trusted; }, {}, cancel));
  const auto start = clock.now();
  testing::run_until(
      ioc, clock, [&] { return failing->polls == 3; }, std::chrono::seconds(30));
  EXPECT_EQ(failing->polls, 3);
  // Polls come at 0, 3 and 6 s, so the third is reached after two pauses.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(6)) << "a 3-second pause after each";
  auto e = capture.find(kLogTarget, "rendezvous poll failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("error"), "rendezvous unreachable: refused");
}

}  // namespace
}  // namespace vhb::transport_webrtc
