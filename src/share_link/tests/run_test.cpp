// A share link run end to end over the in-memory stack on the test clock:
// the test plays the browser page (offer into the offer mailbox, the
// answer, the channel, go, chunks, digest, ok) through an in-process
// rendezvous service, and plays with time, cancellation and the file.
#include "share_link/run.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "log/capture.hpp"
#include "rendezvous/sealing.hpp"
#include "rt/sleep.hpp"
#include "share_link/frame_cipher.hpp"
#include "testing/temp_dir.hpp"
#include "transport_webrtc/tests/memory_stack_fixture.hpp"

namespace vhb::share_link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using transport_webrtc::make_memory_peer_pair;
using transport_webrtc::PeerConnection;
using transport_webrtc::SdpType;
using namespace std::chrono_literals;

// The rendezvous service in memory: mailboxes by id, polls by read token
// that hold on (in virtual time) until a message is there or the wait ends.
class MemorySignaling final : public rendezvous::Signaling {
 public:
  // A mailbox comes into being with the first message to it. The lock is held for the whole body,
  // which is fine because nothing here suspends.
  rt::Task<rendezvous::SignalingResult<void>> send(std::string mailbox, Bytes body) override {
    std::lock_guard lock(mutex_);
    boxes_[mailbox].push_back(std::move(body));
    co_return rendezvous::SignalingResult<void>{};
  }
  rt::Task<rendezvous::SignalingResult<std::vector<rendezvous::PolledMessage>>> poll(
      std::vector<std::string> tokens, std::chrono::nanoseconds wait) override {
    using R = rendezvous::SignalingResult<std::vector<rendezvous::PolledMessage>>;
    {
      std::lock_guard lock(mutex_);
      // Noted before the failure check, so failed polls appear in the list as well and tests can
      // measure the gap after them.
      poll_times.push_back(rt::clock().now());
      if (failures > 0) {
        // A failing poll returns at once without using up its wait, so the time until the next
        // poll is purely the caller's own back-off.
        --failures;
        co_return R(boost::system::in_place_error, "rendezvous unreachable: refused");
      }
    }
    const auto until = rt::clock().now() + wait;
    for (;;) {
      std::vector<rendezvous::PolledMessage> out;
      {
        // The scope ends before the sleep below. If the lock were kept across the suspension,
        // send() could not deliver the message this poll waits for.
        std::lock_guard lock(mutex_);
        for (const auto& token : tokens) {
          // Senders name the mailbox and pollers the read token, so the token is first turned into
          // its mailbox id. The result is dereferenced unchecked: tokens passed in have to be well
          // formed.
          auto& box = boxes_[*rendezvous::mailbox_id(token)];
          // Bodies are moved out and the box is cleared, so a message is delivered once. Each is
          // tagged with the token it was found under.
          for (auto& body : box) out.push_back({token, std::move(body)});
          box.clear();
        }
      }
      // The boxes are looked at before the time, so a message that arrives just as the wait ends
      // is still returned, and a wait of zero gets one look.
      if (!out.empty() || rt::clock().now() >= until) co_return out;
      // Waits in whole seconds are multiples of this step, so an empty 25 s poll ends at exactly
      // 25 s of virtual time; the expiry test compares exact instants.
      co_await rt::sleep_for(10ms);
    }
  }
  rt::Task<std::optional<rendezvous::TurnInfo>> turn() override { co_return std::nullopt; }

  // The page's way to read: by mailbox name and without waiting. It leaves the box empty.
  std::vector<Bytes> take(const std::string& mailbox) {
    std::lock_guard lock(mutex_);
    return std::exchange(boxes_[mailbox], {});
  }
  std::size_t polls() {
    std::lock_guard lock(mutex_);
    return poll_times.size();
  }

  // Guards the members below while a run is active. The tests set failures before the run and read
  // poll_times after it without the lock.
  std::mutex mutex_;
  std::map<std::string, std::vector<Bytes>> boxes_;
  std::vector<rt::Instant> poll_times;
  int failures = 0;
};

// With none the page sends no reply at all and reads until the connection is closed from the other
// end.
enum class GoReply : std::uint8_t { go, decline, none };

// What the page received.
struct Received {
  std::optional<nlohmann::json> header;
  Bytes file;
  // Counted apart from the bytes, so a file split into the wrong number of frames is noticed even
  // when its content is right.
  std::size_t chunk_frames = 0;
  std::optional<nlohmann::json> done;
};

struct ShareLinkRunTest : transport_webrtc::MemoryStackTest {
  testing::TempDir dir;
  rt::WorkerPool pool{1};
  std::shared_ptr<MemorySignaling> signaling = std::make_shared<MemorySignaling>();
  std::shared_ptr<const ShareCredentials> credentials =
      std::make_shared<const ShareCredentials>(generate_share_credentials());
  const ShareFrameCipher frames{*credentials};
  rt::CancellationToken cancel;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  log::CaptureSink capture;
  // Runs between the page reading the header and its reply.
  std::function<void()> before_reply;

  // Joined before any member is destroyed, so work left on the pool's thread cannot outlive the
  // temporary folder or the other members.
  ~ShareLinkRunTest() override { pool.join(); }

  std::filesystem::path file_of(const Bytes& bytes, const std::string& name = "report.pdf") {
    const auto path = dir.path() / name;
    // The stream is a temporary that closes with this statement, so the bytes are in the file
    // before the path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  ShareLinkRun run_for(std::filesystem::path path, rt::Duration lifetime = 600s) {
    ShareLinkRun run(pool);
    run.path = std::move(path);
    run.credentials = credentials;
    run.signaling = signaling;
    run.webrtc = rendezvous::WebRtcConfig{};
    // The peer is copied out of the pair when the run is made. A test that wants a fresh pair must
    // therefore replace it before calling run_for().
    run.new_peer =
        [peer =
             pair.a](rendezvous::IceServers) -> rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>> {
      co_return std::shared_ptr<PeerConnection>(peer);
    };
    run.deadline = clock.now() + lifetime;
    run.cancel = cancel;
    run.progress = [this](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); };
    return run;
  }

  // The page: its offer, the answer, the channel, then the download.
  rt::Task<Received> page(GoReply reply, Received* out) {
    auto& b = *pair.b;
    // The channel comes before the offer because in WebRTC an offer describes data channels only
    // if one exists when the offer is created.
    auto making = b.create_data_channel("file");
    auto made = co_await std::move(making);
    auto channel = *made;
    auto offering = b.create_offer();
    auto offered = co_await std::move(offering);
    auto offer = *offered;
    auto setting = b.set_local_description(offer);
    (void)co_await std::move(setting);
    const auto offer_box = share_offer_mailbox(*credentials);
    // Something sealed for another mailbox first: skipped.
    auto junk = seal_share_signal(*credentials, share_answer_mailbox(*credentials), encode_signal_msg("v=0 junk"));
    // It is sealed with the right key but for the other mailbox, so it fails to open on its
    // associated data. The run must carry on to the real offer behind it.
    co_await signaling->send(offer_box, std::move(junk));
    co_await signaling->send(offer_box, seal_share_signal(*credentials, offer_box, encode_signal_msg(offer.sdp)));
    const auto answer_box = share_answer_mailbox(*credentials);
    // There is no time limit on this wait, so the page suits runs that get as far as sending an
    // answer.
    std::vector<Bytes> answers;
    while ((answers = signaling->take(answer_box)).empty()) co_await rt::sleep_for(10ms);
    auto answer = read_signal_msg(*open_share_signal(*credentials, answer_box, answers.front()));
    auto applying = b.set_remote_description({SdpType::Answer, *answer});
    (void)co_await std::move(applying);
    pair.open_channel();
    auto messages = *channel->detach();

    // Large enough for a full frame: a 64,000-byte chunk and its 16-byte tag make 64,016.
    std::vector<std::uint8_t> buf(70'000);
    // Counts the frames from the run: 0 is the header, then the chunks, then the digest. The
    // page's own replies are numbered separately, 0 for go and 1 for ok.
    std::uint64_t seq = 0;
    auto next = [&]() -> rt::Task<std::optional<Bytes>> {
      auto n = co_await messages->read_message(buf);
      // A failed or empty read means the channel has closed. A frame that does not open gives the
      // same empty result, so the page stops there and the test sees incomplete data.
      if (!n || *n == 0) co_return std::nullopt;
      co_return frames.open(SHARE_TO_BROWSER, seq++, std::span(buf.data(), *n));
    };
    auto header = co_await next();
    if (!header) co_return *out;
    out->header = nlohmann::json::parse(*header);
    if (before_reply) before_reply();
    if (reply == GoReply::none) {
      // Waits for the close.
      (void)co_await messages->read_message(buf);
      co_return *out;
    }
    const std::string go = reply == GoReply::go ? R"({"go":true})" : R"({"go":false})";
    co_await messages->send_message(frames.seal(SHARE_FROM_BROWSER, 0, testing_bytes(go)));
    for (;;) {
      auto f = co_await next();
      if (!f) co_return *out;
      // A chunk may itself begin with '{', so a frame is taken for the digest only after the
      // announced number of chunks has arrived. For an empty file that number is 0 and the first
      // frame after the reply qualifies. Anything else past the count is added as an extra chunk
      // and breaks the comparisons.
      if (out->chunk_frames == out->header->at("chunks").get<std::size_t>() && !f->empty() && f->front() == '{') {
        out->done = nlohmann::json::parse(*f);
        break;
      }
      ++out->chunk_frames;
      out->file.insert(out->file.end(), f->begin(), f->end());
    }
    co_await messages->send_message(frames.seal(SHARE_FROM_BROWSER, 1, testing_bytes(R"({"ok":true})")));
    co_return *out;
  }

  static Bytes testing_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

  // The run with the page beside it; the page's view lands in `received`.
  ShareOutcome share(ShareLinkRun run, GoReply reply, Received& received) {
    // The page writes through the pointer, so what it saw is kept even when it ends early. The
    // referenced object has to live until the page is finished, which the wait below ensures.
    auto browsing = rt::spawn(ioc.get_executor(), page(reply, &received));
    // The parameter hides the fixture's member function of the same name, hence this->.
    auto outcome = this->run(run_share_link(std::move(run)));
    testing::run_until(ioc, clock, [&] { return browsing.is_finished(); });
    return outcome;
  }
};

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  crypto::random_bytes(b);
  return b;
}

TEST_F(ShareLinkRunTest, FilesOfEverySizeArriveWithTheirDigest) {
  // No chunk, one exactly full, one full plus a single byte, and five: four of 64,000 and one of
  // 44,000.
  for (std::size_t size : {std::size_t{0}, std::size_t{64'000}, std::size_t{64'001}, std::size_t{300'000}}) {
    SCOPED_TRACE(size);
    // The previous round closed its peer, so each round needs a pair of its own, made before
    // run_for() copies it.
    pair = make_memory_peer_pair();
    progress.clear();
    const auto bytes = random_bytes(size);
    Received got;
    auto outcome = share(run_for(file_of(bytes)), GoReply::go, got);
    ASSERT_TRUE(outcome) << outcome.error();
    const auto digest = codec::lower_hex(crypto::sha256(bytes));
    EXPECT_EQ(*outcome, (ShareSent{digest, size}));
    ASSERT_TRUE(got.header);
    // Both sides are parsed and written again, so the order of members is not compared. The
    // expected header is built with an empty path, as the path plays no part in it.
    EXPECT_EQ(got.header->dump(), nlohmann::json::parse(share_header_json({{}, size, "report.pdf"})).dump());
    EXPECT_EQ(got.chunk_frames, share_chunk_count(size));
    EXPECT_EQ(got.file, bytes);
    ASSERT_TRUE(got.done);
    EXPECT_EQ(got.done->dump(), nlohmann::json::parse(share_done_json(digest)).dump());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    // One report is due after each chunk, with the running total: for 300,000 bytes 64,000,
    // 128,000, 192,000, 256,000 and 300,000. An empty file reports nothing.
    for (std::uint64_t sent = 0; sent < size;) {
      sent = std::min<std::uint64_t>(sent + kShareChunk, size);
      expected.emplace_back(sent, size);
    }
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(pair.a->close_calls(), 1u);
  }
}

// The name in the header is cleaned as a received file's name is: the
// override would have the page show "invoiceexe.pdf".
TEST_F(ShareLinkRunTest, TheHeaderNamesTheFileWithoutControlCharacters) {
  Received got;
  auto outcome = share(run_for(file_of(random_bytes(34),
                                       "invoice\u202E"
                                       "fdp.exe")),
                       GoReply::go, got);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(got.header);
  // Only the direction override is gone, so the true ending .exe stays visible at the end of the
  // name.
  EXPECT_EQ(got.header->at("name"), "invoicefdp.exe");
  EXPECT_EQ(got.header->at("mime"), nullptr);
}

TEST_F(ShareLinkRunTest, TheRecipientDeclines) {
  Received got;
  auto outcome = share(run_for(file_of(random_bytes(10))), GoReply::decline, got);
  EXPECT_EQ(outcome.error(), "the recipient declined");
  EXPECT_TRUE(got.file.empty());
  EXPECT_EQ(pair.a->close_calls(), 1u);
}

TEST_F(ShareLinkRunTest, CancelledWhileThePageWaits) {
  // The hook fires once the header has been read and before any reply, so the run is cancelled
  // while it waits for the page's decision.
  before_reply = [this] { cancel.cancel(); };
  Received got;
  auto outcome = share(run_for(file_of(random_bytes(10))), GoReply::none, got);
  EXPECT_EQ(outcome.error(), "cancelled");
  EXPECT_TRUE(got.header);
}

// The size is announced in the header, and the hook changes the file after that but before the
// page agrees, so the run learns of it while reading. In the first case 64,000 and then 36,000
// bytes still go out.
TEST_F(ShareLinkRunTest, AFileThatShrankOrGrewFailsWithoutItsDigest) {
  const struct {
    std::size_t size;
    std::size_t changed_to;
    std::size_t expect_sent;
  } cases[] = {
      {200'000, 100'000, 100'000},  // all that is left is sent
      {64'000, 64'001, 64'000},     // the byte past the announced size is not
      {100, 200'000, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.changed_to);
    pair = make_memory_peer_pair();
    const auto path = file_of(random_bytes(k.size));
    // Growing a file this way fills the new part with zeros; only the length matters here.
    before_reply = [&] { std::filesystem::resize_file(path, k.changed_to); };
    Received got;
    auto outcome = share(run_for(path), GoReply::go, got);
    EXPECT_EQ(outcome.error(), "the file changed while sending");
    EXPECT_EQ(got.file.size(), k.expect_sent);
    // Without the digest frame the page cannot mistake what it received for the whole file.
    EXPECT_FALSE(got.done);
  }
}

TEST_F(ShareLinkRunTest, AMissingFileFailsAtOnceEvenWhenExpired) {
  // With a lifetime of 0 s the deadline is already reached, yet the error names the file: the file
  // is looked at before the deadline, and before any poll.
  auto outcome = run(run_share_link(run_for(dir.path() / "gone.txt", 0s)));
  EXPECT_EQ(outcome.error(), "No such file or directory");
  EXPECT_EQ(signaling->polls(), 0u);
}

TEST_F(ShareLinkRunTest, ALinkNobodyOpensExpiresBetweenPolls) {
  const auto start = clock.now();
  auto outcome = run(run_share_link(run_for(file_of(random_bytes(1)), 60s)));
  EXPECT_EQ(outcome.error(), "the link expired before it was opened");
  // Polls of 25 s at 0, 25 and 50 s; at 75 s the deadline has passed.
  EXPECT_EQ(signaling->poll_times, (std::vector<rt::Instant>{start, start + 25s, start + 50s}));
  // The deadline is checked between polls and does not shorten one. The poll begun at 50 s runs
  // its full 25 s, so the link ends 15 s after its 60 s lifetime.
  EXPECT_EQ(clock.now() - start, 75s);
  // No offer came, so no peer connection was taken into use and there is none to close.
  EXPECT_EQ(pair.a->close_calls(), 0u);
}

TEST_F(ShareLinkRunTest, FailedPollsBackOffThreeSeconds) {
  signaling->failures = 2;
  const auto start = clock.now();
  auto outcome = run(run_share_link(run_for(file_of(random_bytes(1)), 7s)));
  EXPECT_EQ(outcome.error(), "the link expired before it was opened");
  // The polls at 0 s and 3 s fail and each is followed by the 3 s pause. The third, at 6 s, is
  // still before the 7 s deadline and finds nothing, after which the link has expired.
  EXPECT_EQ(signaling->poll_times, (std::vector<rt::Instant>{start, start + 3s, start + 6s}));
  EXPECT_EQ(capture.count(kShareLogTarget, "share: rendezvous poll failed"), 2u);
  const auto e = capture.find(kShareLogTarget, "share: rendezvous poll failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("error"), "rendezvous unreachable: refused");
}

TEST_F(ShareLinkRunTest, CancelWhilePolling) {
  auto h = rt::spawn(ioc.get_executor(), run_share_link(run_for(file_of(random_bytes(1)))));
  // Waits until the first poll has begun, so the cancellation meets a run that is waiting for an
  // offer and not one still starting up.
  testing::run_until(ioc, clock, [&] { return signaling->polls() > 0; });
  cancel.cancel();
  testing::run_until(ioc, clock, [&] { return h.is_finished(); });
  auto outcome = run(h.join());
  // Two layers: the joined task must have finished properly, and the outcome inside it then
  // carries the error of the share.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "cancelled");
}

}  // namespace
}  // namespace vhb::share_link
