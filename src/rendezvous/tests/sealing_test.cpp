// Pair keys, tokens and ids against b3sum's --derive-key and --keyed; seals
// against python3-cryptography; the mailbox-id and seal edge cases.
#include <gtest/gtest.h>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "noise/dh.hpp"
#include "rendezvous/sealing.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"
#include "wire/constants.hpp"

namespace vhb::rendezvous {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::from_hex;
using testing::to_hex;

// The input goes to b3sum on standard input, so raw bytes with zeros arrive whole. The first 64
// characters are the hex of a 32-byte hash; the newline after them is cut off. A failed run is
// recorded without ending the test, since ASSERT cannot be used in a function that returns a
// value.
std::string b3sum(const std::vector<std::string>& args, std::span<const std::uint8_t> input) {
  std::vector<std::string> argv = {"/usr/bin/b3sum", "--no-names"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto res = testing::run_process(argv, std::string(input.begin(), input.end()));
  EXPECT_EQ(res.exit_code, 0) << res.err;
  return res.out.substr(0, 64);
}

struct Pair {
  noise::PrivateKey a, b;
};

// Aborts if no key can be made, as there is no Pair to hand to the test without one.
noise::PrivateKey make_key() {
  auto key = noise::PrivateKey::generate();
  if (!key) std::abort();
  return std::move(*key);
}

Pair make_pair() { return {make_key(), make_key()}; }

TEST(RendezvousKeys, BothSidesAgreeAndMatchB3sum) {
  auto [a, b] = make_pair();
  auto ka = derive_rendezvous_keys(a, b.public_key());
  auto kb = derive_rendezvous_keys(b, a.public_key());
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(*ka, *kb);

  // The same keys from b3sum: the shared secret (by the other X25519 call), then the smaller public key first.
  std::array<std::uint8_t, 32> shared{};
  ASSERT_TRUE(noise::diffie_hellman(a, b.public_key(), shared));
  const auto& pa = a.public_key();
  const auto& pb = b.public_key();
  Bytes material(shared.begin(), shared.end());
  // The order comes from comparing the keys, not from whose they are, so both sides hash the same
  // 96 bytes: 32 of secret, then two 32-byte keys.
  const bool a_first = !(pb < pa);
  material.insert(material.end(), (a_first ? pa : pb).begin(), (a_first ? pa : pb).end());
  material.insert(material.end(), (a_first ? pb : pa).begin(), (a_first ? pb : pa).end());
  EXPECT_EQ(b3sum({"--derive-key", std::string(wire::kRendezvousKeyContext)}, material), to_hex(ka->mailbox_key));
  // The seal key is derived from the mailbox key under its own context, not from the shared secret
  // directly.
  EXPECT_EQ(b3sum({"--derive-key", std::string(wire::kRendezvousSealContext)}, ka->mailbox_key), to_hex(ka->seal_key));

  // A low-order peer key gives none.
  const std::array<std::uint8_t, 32> zero{};
  EXPECT_FALSE(derive_rendezvous_keys(a, zero));

  // From raw secret bytes, the same keys as from the key object.
  const auto secret = crypto::random_array<32>();
  auto made = noise::PrivateKey::from_bytes(secret);
  ASSERT_TRUE(made);
  auto c = std::move(*made);
  // This overload is given its own public key beside the secret bytes. The second check runs from
  // the peer's side, so agreement is shown across both overloads.
  EXPECT_EQ(derive_rendezvous_keys(secret, c.public_key(), pb), derive_rendezvous_keys(c, pb));
  EXPECT_EQ(derive_rendezvous_keys(secret, c.public_key(), pb), derive_rendezvous_keys(b, c.public_key()));

  // Token: keyed hash of label, purpose, input; id: derive_key of the token's bytes.
  const Mailbox offer = derive_mailbox(*ka, kOfferPurpose, pb);
  // The three parts are joined with no separators or lengths, so their order alone fixes the
  // hashed bytes.
  Bytes input(wire::kReadTokenLabel.begin(), wire::kReadTokenLabel.end());
  input.insert(input.end(), kOfferPurpose.begin(), kOfferPurpose.end());
  input.insert(input.end(), pb.begin(), pb.end());
  const std::string key_path = ::testing::TempDir() + "/mailbox_key";
  {
    // Built from iterators, the string keeps zero bytes that a C string would end at.
    std::string key(ka->mailbox_key.begin(), ka->mailbox_key.end());
    auto res = testing::run_process({"/bin/sh", "-c", "cat > '" + key_path + "'"}, key);
    ASSERT_EQ(res.exit_code, 0);
  }
  // b3sum --keyed reads the 32 key bytes from standard input, the data from a file.
  const std::string data_path = ::testing::TempDir() + "/token_input";
  // Stops here on failure, or the keyed run would read a missing or stale file.
  ASSERT_EQ(
      testing::run_process({"/bin/sh", "-c", "cat > '" + data_path + "'"}, std::string(input.begin(), input.end()))
          .exit_code,
      0);
  auto keyed =
      testing::run_process({"/bin/sh", "-c", "b3sum --no-names --keyed '" + data_path + "' < '" + key_path + "'"});
  ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
  EXPECT_EQ(offer.token, keyed.out.substr(0, 64));
  // The hash is over the 32 decoded bytes of the token, not its 64 hex characters. With "g" in
  // front, 31 hex digits make an id of 32 characters.
  EXPECT_EQ(offer.id,
            "g" + b3sum({"--derive-key", std::string(wire::kMailboxIdContext)}, from_hex(offer.token)).substr(0, 31));

  // Only the purpose differs from the offer, so it alone must separate the two mailboxes.
  const Mailbox answer = derive_mailbox(*ka, kAnswerPurpose, pb);
  EXPECT_NE(answer.token, offer.token);
  EXPECT_NE(answer.id, offer.id);
  EXPECT_EQ(derive_mailbox(*kb, kOfferPurpose, pb), offer);
}

TEST(MailboxId, Table) {
  const std::string token = to_hex(crypto::random_array<32>());
  auto id = mailbox_id(token);
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 32U);
  EXPECT_EQ((*id)[0], 'g');
  // The search starts at index 1 because the leading "g" is not a hex digit.
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 1), std::string::npos);
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A token made of digits alone has no upper-case form, so one capital is forced in to keep this
  // case invalid.
  if (upper == token) upper[0] = 'A';
  // In turn: upper case, one digit short, the right length with a non-hex character, one digit
  // long, and empty.
  for (const std::string& bad : {upper, token.substr(0, 63), token.substr(0, 63) + "+", token + "0", std::string()})
    EXPECT_FALSE(mailbox_id(bad)) << bad;
  EXPECT_EQ(hex_lower(Bytes{0x00, 0xab}), "00ab");
  EXPECT_EQ(hex_lower(Bytes{}), "");
}

TEST(Seal, EdgesAndPythonBothWays) {
  auto [a, b] = make_pair();
  const auto keys = *derive_rendezvous_keys(a, b.public_key());
  const Mailbox box = derive_mailbox(keys, kOfferPurpose, b.public_key());
  const Mailbox other = derive_mailbox(keys, kAnswerPurpose, b.public_key());
  const Bytes plain = testing::bytes_of("an offer");
  const auto s1 = seal(keys, bytes_of(box.id), plain);
  const auto s2 = seal(keys, bytes_of(box.id), plain);
  // The 28 extra bytes are a 12-byte nonce in front and a 16-byte tag behind, so the 8 bytes of
  // "an offer" seal to 36.
  EXPECT_EQ(s1.size(), plain.size() + 28);
  // Each seal takes a new nonce, so equal input gives different output.
  EXPECT_NE(s1, s2);
  EXPECT_EQ(open_sealed(keys, bytes_of(box.id), s1), plain);
  // The mailbox id is authenticated with the content, so a seal moved to another mailbox does not
  // open.
  EXPECT_FALSE(open_sealed(keys, bytes_of(other.id), s1));
  const auto empty = seal(keys, bytes_of(box.id), {});
  ASSERT_EQ(empty.size(), 28U);
  // An empty message opens to a present but empty value, which differs from the failure result.
  EXPECT_EQ(open_sealed(keys, bytes_of(box.id), empty), Bytes{});
  EXPECT_FALSE(open_sealed(keys, bytes_of(box.id), std::span(empty).first(27)));
  // Flips one bit in each byte in turn: 0 to 11 are the nonce, 12 to 19 the ciphertext, 20 to 35
  // the tag.
  for (std::size_t i = 0; i < s1.size(); ++i) {
    Bytes altered = s1;
    altered[i] ^= 0x01;
    EXPECT_FALSE(open_sealed(keys, bytes_of(box.id), altered)) << i;
  }

  // Python opens our seal, then makes one with its own nonce in the same layout. A failed assert
  // or decrypt exits non-zero, which the check on exit_code catches.
  const std::string script = R"PY(
import sys, os
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
key, ad, ours, plain = (bytes.fromhex(x) if x != "-" else b"" for x in sys.stdin.read().split())
c = ChaCha20Poly1305(key)
assert c.decrypt(ours[:12], ours[12:], ad) == plain
n = os.urandom(12)
print((n + c.encrypt(n, plain, ad)).hex())
)PY";
  // The four words must come in the order the script unpacks them: key, mailbox id, seal, plain
  // text.
  auto res = testing::run_process(
      {testing::kSystemPython, "-c", script},
      to_hex(keys.seal_key) + " " + to_hex(bytes_of(box.id)) + " " + to_hex(s1) + " " + to_hex(plain) + "\n");
  ASSERT_EQ(res.exit_code, 0) << res.err;
  // The last character dropped is the newline that print adds.
  EXPECT_EQ(open_sealed(keys, bytes_of(box.id), from_hex(res.out.substr(0, res.out.size() - 1))), plain);
}

}  // namespace
}  // namespace vhb::rendezvous
