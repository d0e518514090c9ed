/*
 * Pins the exact wording of pairing errors. A table pairs each error with its expected text and
 * reads it both through display() and through fmt, so the two routes cannot drift apart. A second
 * test checks that the initiator's wrapper puts the name of the failed layer in front of the inner
 * error's own text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pairing/pair_initiate.hpp"
#include "pairing/pairing_error.hpp"

namespace vhb::pairing {
namespace {

struct TextCase {
  PairingError error;
  std::string text;
};

TEST(PairingErrorTest, EachVariantReadsItsText) {
  // An empty detail is kept as it is: peer_save_failed("") still ends in a colon and a space. A
  // session error nests two prefixes, its own and the wrapper's.
  const std::vector<TextCase> cases = {
      {PairingError::invalid_code("too long"), "invalid pairing code: too long"},
      {PairingError::code_expired(), "pairing code expired"},
      {PairingError::unknown_code(), "unknown or already used pairing code"},
      {PairingError::host_key_mismatch(), "host key does not match the scanned QR code (possible MITM)"},
      {PairingError::secret_mismatch(), "pairing secret mismatch"},
      {PairingError::declined(DeclinedBy::Local), "pairing declined locally"},
      {PairingError::declined(DeclinedBy::Peer), "pairing declined by the other device"},
      {PairingError::confirmation_timeout(), "timed out waiting for confirmation"},
      {PairingError::peer_save_failed(""), "the other device could not save the pairing: "},
      {PairingError::peer_save_failed("disk full"), "the other device could not save the pairing: disk full"},
      {PairingError::session(session::SessionError::closed("stream ended")), "session: session closed: stream ended"},
      {PairingError::save_failed("trust: x"), "could not save the pairing: trust: x"},
      {PairingError::no_free_code(), "no free pairing code"},
      {PairingError::own_offer(), "this pairing offer is this device's own: use it on the other device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(PairingErrorTest, TheInitiatorsRoadPrefixesWhatFailed) {
  EXPECT_EQ(PairInitiateError::pairing(PairingError::invalid_code("too long")).display(),
            "pairing: invalid pairing code: too long");
  // The expected tail comes from the inner error itself, so only the "transport: " prefix is
  // pinned here and the transport layer may reword its message freely.
  EXPECT_EQ(PairInitiateError::transport(transport::TransportError::cancelled()).display(),
            "transport: " + transport::TransportError::cancelled().display());
  EXPECT_EQ(PairInitiateError::trust(trust::TrustError::corrupt("device id does not match key")).display(),
            "trust: " + trust::TrustError::corrupt("device id does not match key").display());
}

}  // namespace
}  // namespace vhb::pairing
