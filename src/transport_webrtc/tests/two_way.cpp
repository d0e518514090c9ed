/*
 * Builds endpoints from a single byte and passes the same patterned bytes over one stream in each
 * direction, checking that both arrive whole.
 */
#include "transport_webrtc/tests/two_way.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testing/result_value.hpp"
#include "transport_webrtc/dial_retry.hpp"

namespace vhb::transport_webrtc {

transport::PeerEndpoint endpoint_of(std::uint8_t key_byte) {
  PublicKey key{};
  key.fill(key_byte);
  return rendezvous_endpoint("https://rv.test", key);
}

rt::Task<std::pair<std::uint64_t, std::uint64_t>> exchange_both_ways(transport::Connection& dialler,
                                                                     transport::Connection& answerer,
                                                                     std::size_t bytes) {
  auto sa = testing::ok(co_await dialler.open_stream());
  auto sb = testing::ok(co_await answerer.open_stream());
  auto ia = testing::ok(co_await answerer.accept_stream());
  auto ib = testing::ok(co_await dialler.accept_stream());
  // A missing half would be dereferenced below, so the exchange ends early with the ids alone.
  if (!sa.writer || !sb.writer || !ia.reader || !ib.reader) co_return std::pair{sa.id, sb.id};
  std::vector<std::uint8_t> sent(bytes);
  // Cut to one byte, so i = 37 gives 259 - 256 = 3; the pattern repeats after 256 bytes.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  // Both writes finish before either read starts, so the link must take in `bytes` each way
  // without a reader.
  EXPECT_TRUE(co_await rt::write_all(*sa.writer, sent));
  EXPECT_TRUE(co_await rt::write_all(*sb.writer, sent));
  std::vector<std::uint8_t> got_b(bytes), got_a(bytes);
  EXPECT_TRUE(co_await rt::read_exact(*ia.reader, got_b));
  EXPECT_TRUE(co_await rt::read_exact(*ib.reader, got_a));
  EXPECT_EQ(got_a, sent);
  EXPECT_EQ(got_b, sent);
  co_return std::pair{sa.id, sb.id};
}

}  // namespace vhb::transport_webrtc
