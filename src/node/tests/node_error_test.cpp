/*
 * Fixes the kind, the user-visible text and the wrapped value of NodeError, which carries errors
 * of the lower layers up to the node's callers. Errors are made through the named factories, then
 * read back with kind(), display() and inner(). The last test uses NodeError as the error side of
 * a NodeResult.
 */
#include "node/node_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <string>
#include <vector>

namespace vhb::node {
namespace {

// For most rows the text is a layer prefix followed by the inner error's own text: "trust: " plus
// "corrupt trust store: not json". Feature errors get no prefix, so their text stands alone.
TEST(NodeErrorTest, EachVariantPrefixesTheInnerText) {
  struct Case {
    NodeError error;
    NodeError::Kind kind;
    std::string text;
  };
  // The wording of a system error belongs to the standard library, so the Io row builds its
  // expected text from message() instead of spelling it out.
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const identity::DeviceId id{};
  const std::vector<Case> cases = {
      {NodeError::identity(identity::IdentityError::corrupt("bad key")), NodeError::Kind::Identity,
       "identity: corrupt identity data: bad key"},
      {NodeError::trust(trust::TrustError::corrupt("not json")), NodeError::Kind::Trust,
       "trust: corrupt trust store: not json"},
      {NodeError::transport(transport::TransportError::closed("bye")), NodeError::Kind::Transport,
       "transport: connection closed: bye"},
      {NodeError::connection(connection::ConnectionError::no_address(id)), NodeError::Kind::Connection,
       "connection: no known address for " + identity::encode_device_id(id)},
      {NodeError::session(session::SessionError::closed("stream ended")), NodeError::Kind::Session,
       "session: session closed: stream ended"},
      {NodeError::pairing(pairing::PairingError::code_expired()), NodeError::Kind::Pairing,
       "pairing: pairing code expired"},
      {NodeError::transfer(transfer::TransferError::cancelled()), NodeError::Kind::Transfer, "transfer: cancelled"},
      {NodeError::my_drop(drop::DropError::not_found()), NodeError::Kind::MyDrop, "ra ruda: not found"},
      {NodeError::print(print::PrintError::unavailable()), NodeError::Kind::Print,
       "print: printing is not available on that device"},
      {NodeError::feature(session::ExtendedError::declined()), NodeError::Kind::Feature,
       "declined on the other device"},
      {NodeError::feature(session::ExtendedError::not_available("this device has no camera")), NodeError::Kind::Feature,
       "not available on that device: this device has no camera"},
      {NodeError::unknown_device("kitchen"), NodeError::Kind::UnknownDevice, "unknown device: kitchen"},
      {NodeError::io(denied), NodeError::Kind::Io, "io: " + denied.message()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    // The fmt formatter has to give the same text as display(), since either may reach a log or a
    // user.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

// Only the prefix is checked, because the rest of the text comes from the system.
TEST(NodeErrorTest, PortInUseBeginsWithTransport) {
  const auto error = NodeError::transport(transport::TransportError::io(boost::asio::error::address_in_use));
  EXPECT_TRUE(error.display().starts_with("transport: ")) << error.display();
}

// A bare message is stored as an ExtendedError of kind Failed. Asking inner() for a type that is
// not the one held gives a null pointer, so callers must test it before use.
TEST(NodeErrorTest, FeatureMessageShowsTheMessageAlone) {
  const auto error = NodeError::feature_message("print is turned off by your organisation's policy");
  EXPECT_EQ(error.display(), "print is turned off by your organisation's policy");
  ASSERT_NE(error.inner<session::ExtendedError>(), nullptr);
  EXPECT_EQ(error.inner<session::ExtendedError>()->kind(), session::ExtendedError::Kind::Failed);
  EXPECT_EQ(error.inner<session::SessionError>(), nullptr);
}

// Equality looks into the wrapped error: two Session errors with different contents are not equal.
TEST(NodeErrorTest, KeepsTheWrappedErrorUnchanged) {
  const auto inner = session::SessionError::peer_error(protocol::ErrorCode::Rejected, "no");
  const auto error = NodeError::session(inner);
  ASSERT_NE(error.inner<session::SessionError>(), nullptr);
  EXPECT_EQ(*error.inner<session::SessionError>(), inner);
  EXPECT_EQ(error, NodeError::session(inner));
  EXPECT_NE(error, NodeError::session(session::SessionError::truncated()));
}

// The value type is text and the error also displays as text, so this makes sure that a string
// becomes the value and a NodeError becomes the error.
TEST(NodeErrorTest, WorksAsTheErrorOfAResultHoldingText) {
  const NodeResult<std::string> ok = std::string("value");
  const NodeResult<std::string> failed = NodeError::unknown_device("x");
  EXPECT_EQ(*ok, "value");
  EXPECT_EQ(failed.error().display(), "unknown device: x");
}

}  // namespace
}  // namespace vhb::node
