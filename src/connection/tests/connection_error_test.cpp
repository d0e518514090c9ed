/*
 * Fixes the exact wording of connection errors, which people read and other tests compare, and
 * checks that a result keeps value and error apart. A table pairs errors built by the factory
 * functions with their text; the accessors are checked after it.
 */
#include <gtest/gtest.h>

#include "connection/connection_error.hpp"
#include "identity/tests/device_ids.hpp"

namespace vhb::connection {
namespace {

TEST(ConnectionError, TextsNameDevicesByTheirTextForm) {
  // The two ids are filled with different bytes, so a text that swapped the expected device and
  // the reached one would not match.
  const auto expected = testing::filled_device_id(0x00);
  const auto reached = testing::filled_device_id(0xFF);
  const std::string e = identity::encode_device_id(expected);
  const std::string r = identity::encode_device_id(reached);
  // For an unreachable device the text lists its attempts in order, each as endpoint, colon and
  // cause, joined by semicolons; an empty list reads "tried nothing". The 32 bytes of the
  // rendezvous endpoint print as 64 digits.
  const std::vector<std::pair<ConnectionError, std::string>> cases = {
      {ConnectionError::not_trusted(expected), "device " + e + " is not trusted \u2014 pair it first"},
      {ConnectionError::blocked(expected), "device " + e + " is blocked"},
      {ConnectionError::no_address(expected), "no known address for " + e},
      {ConnectionError::wrong_device(expected, reached), "reached " + r + " instead of " + e},
      {ConnectionError::transport(transport::TransportError::timed_out(std::chrono::seconds(90))),
       "transport: operation timed out after 90s"},
      {ConnectionError::transport(transport::TransportError::cancelled()), "transport: operation cancelled"},
      {ConnectionError::session(session::SessionError::peer_rejected("device is not paired")),
       "session: peer rejected: device is not paired"},
      {ConnectionError::unreachable(expected, {}), "device " + e + " is not reachable; tried nothing"},
      {ConnectionError::unreachable(
           expected,
           std::vector<transport::TransportRegistry::AttemptFailure>{
               {{transport::TransportKind::Quic,
                 transport::PeerAddress::socket(transport::SocketAddress::v4({10, 0, 0, 2}, 47821))},
                transport::TransportError::timed_out(std::chrono::seconds(5))},
               {transport::rendezvous_endpoint("https://rendezvous.vhb.invalid", std::array<std::uint8_t, 32>{}),
                transport::TransportError::other("rendezvous unreachable: Could not resolve host")}}),
       "device " + e +
           " is not reachable; tried quic://10.0.0.2:47821: operation timed out after 5s; "
           "webrtc://https://rendezvous.vhb.invalid/" +
           std::string(64, '0') + ": rendezvous unreachable: Could not resolve host"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
    // Log lines may format the error directly, so the formatter has to give the same text as
    // display().
    EXPECT_EQ(fmt::format("{}", error), text);
  }
  // Pins the id's text form itself. The cases above build their expectations with
  // encode_device_id() and would follow any change in it.
  EXPECT_EQ(e, "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A");
  // reached() is the device that answered, device() the one that was asked for.
  EXPECT_EQ(ConnectionError::wrong_device(expected, reached).reached(), reached);
  EXPECT_EQ(ConnectionError::wrong_device(expected, reached).device(), expected);
  EXPECT_EQ(ConnectionError::unreachable(expected, {}).device(), expected);
}

TEST(ConnectionError, ResultStaysUnambiguous) {
  // Both sides are filled by plain conversion. A string value is the telling case, as an error
  // also has a text but must not be taken for a value.
  ConnectionResult<std::string> ok = std::string("fine");
  ConnectionResult<std::string> failed = ConnectionError::blocked(testing::filled_device_id(1));
  EXPECT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ConnectionError::Kind::Blocked);
}

}  // namespace
}  // namespace vhb::connection
