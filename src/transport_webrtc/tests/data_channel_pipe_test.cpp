#include "transport_webrtc/data_channel_pipe.hpp"

#include "transport_webrtc/tests/memory_stack_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <numeric>

#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/read_all.hpp"

namespace vhb::transport_webrtc {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), seed);
  return v;
}

using testing::read_all;

// One end of a memory channel runs the pipe; the test plays the far end
// with the other end's whole messages.
struct PipeTest : MemoryStackTest {
  std::shared_ptr<MessageChannel> near, far;
  mux::Pipe pipe;

  void SetUp() override {
    pair.open_channel();
    near = *pair.a->channel()->detach();
    far = *pair.b->channel()->detach();
    pipe = data_channel_pipe(ioc.get_executor(), near);
  }
  // Every message the far end has, until the channel closes.
  rt::Task<std::vector<std::vector<std::uint8_t>>> far_messages() {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buf(kInboundBuffer);
    for (;;) {
      auto n = co_await far->read_message(buf);
      if (!n || *n == 0) co_return out;
      out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
};

TEST_F(PipeTest, WritesLeaveAsMessagesOfAtMost16KiBAndShutdownClosesTheChannel) {
  const auto bytes = pattern(40'000);
  auto messages = run([&]() -> rt::Task<std::vector<std::vector<std::uint8_t>>> {
    (void)co_await rt::write_all(*pipe.writer, bytes);
    (void)co_await pipe.writer->shutdown();
    co_return co_await far_messages();  // ends only once the channel has closed
  }());
  std::vector<std::uint8_t> joined;
  for (const auto& m : messages) {
    EXPECT_LE(m.size(), kOutboundChunk);
    joined.insert(joined.end(), m.begin(), m.end());
  }
  EXPECT_GE(messages.size(), 3u);
  EXPECT_EQ(joined, bytes);
}

TEST_F(PipeTest, MessagesArriveAsOneStreamUntilOneIsTooLarge) {
  std::vector<std::uint8_t> expected;
  for (std::size_t n : {1, 16'384, 65'536}) {
    auto m = pattern(n, static_cast<std::uint8_t>(n));
    expected.insert(expected.end(), m.begin(), m.end());
    ASSERT_TRUE(run(far->send_message(m)));
  }
  EXPECT_FALSE(run(far->send_message(pattern(65'537)))) << "the stack refuses more than 64 KiB";
  pair.a->inject_message(pattern(65'537));
  EXPECT_EQ(run(read_all(*pipe.reader)), expected) << "the oversized message ends the stream";
}

TEST_F(PipeTest, AnEndedChannelEndsTheStream) {
  auto rest = run([&]() -> rt::Task<std::vector<std::uint8_t>> {
    (void)co_await far->send_message(pattern(10));
    co_await far->close();
    co_return co_await read_all(*pipe.reader);
  }());
  EXPECT_EQ(rest, pattern(10));
}

TEST_F(PipeTest, SendingPausesWhileTheSendBufferIsAboveOneMiB) {
  // The far end does not read: what is sent stays buffered.
  const auto chunk = pattern(kOutboundChunk);
  // Named: the spawned coroutine reads its captures from the lambda object.
  auto write_chunks = [&]() -> rt::Task<void> {
    for (int i = 0; i < 100; ++i) (void)co_await rt::write_all(*pipe.writer, chunk);
  };
  auto writer = rt::spawn(ioc.get_executor(), write_chunks());
  testing::run_until(
      ioc, clock, [&] { return false; }, std::chrono::milliseconds(50));
  const auto held = near->buffered_amount();
  EXPECT_GT(held, kOutboundHighWater);
  EXPECT_LE(held, kOutboundHighWater + kOutboundChunk);
  testing::run_until(
      ioc, clock, [&] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(near->buffered_amount(), held) << "nothing more is sent while above the mark";

  // The far end reads one message: within one pause the next one goes.
  run([&]() -> rt::Task<void> {
    std::vector<std::uint8_t> buf(kInboundBuffer);
    (void)co_await far->read_message(buf);
    (void)co_await far->read_message(buf);
  }());
  const auto at = clock.now();
  testing::run_until(
      ioc, clock, [&] { return near->buffered_amount() > held - 2 * kOutboundChunk; }, std::chrono::milliseconds(10));
  EXPECT_LE(clock.now() - at, kBackPressurePause);
  writer.abort();
  testing::run_ready(ioc);
}

}  // namespace
}  // namespace vhb::transport_webrtc
