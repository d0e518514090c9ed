#include "transport_webrtc/data_channel_pipe.hpp"

#include <utility>
#include <vector>

#include "rt/pipe.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::transport_webrtc {
namespace {

rt::Task<void> pump_pipe_to_channel(std::unique_ptr<rt::AsyncReader> reader, std::shared_ptr<MessageChannel> channel,
                                    std::shared_ptr<ChannelEnd> end) {
  std::vector<std::uint8_t> buf(kOutboundChunk);
  for (;;) {
    auto n = co_await reader->read_some(buf);
    if (!n || *n == 0) break;
    while (channel->buffered_amount() > kOutboundHighWater) co_await rt::sleep_for(kBackPressurePause);
    auto sent = co_await channel->send_message(std::span<const std::uint8_t>(buf.data(), *n));
    if (!sent) break;
  }
  if (end && end->closing_first) co_await channel->peer_closed(kCloseAnswerLimit);
  co_await channel->close();
  if (end) end->sent.set();
}

rt::Task<void> pump_channel_to_pipe(std::shared_ptr<MessageChannel> channel, std::unique_ptr<rt::AsyncWriter> writer) {
  std::vector<std::uint8_t> buf(kInboundBuffer);
  for (;;) {
    auto n = co_await channel->read_message(buf);
    if (!n || *n == 0) break;
    auto written = co_await rt::write_all(*writer, std::span<const std::uint8_t>(buf.data(), *n));
    if (!written) break;
  }
  co_await writer->shutdown();
}

}  // namespace

mux::Pipe data_channel_pipe(rt::Executor ex, std::shared_ptr<MessageChannel> channel, std::shared_ptr<ChannelEnd> end) {
  auto [caller, pumps] = rt::duplex_pipe(kPipeBuffer);
  rt::spawn(ex, pump_pipe_to_channel(std::move(pumps.reader), channel, std::move(end)));
  rt::spawn(ex, pump_channel_to_pipe(channel, std::move(pumps.writer)));
  return mux::Pipe{std::move(caller.reader), std::move(caller.writer)};
}

}  // namespace vhb::transport_webrtc
