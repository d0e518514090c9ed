// SHA-256, HMAC-SHA-256 and ChaCha20-Poly1305 against python3-cryptography,
// both ways, on random keys, nonces and inputs of many lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"

namespace vhb::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::from_hex;
using testing::to_hex;

// Reads lines "op key nonce ad data" (hex, "-" for empty) and prints one hex result per line.
constexpr const char* kPeer = R"PY(
import sys, hashlib, hmac
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.exceptions import InvalidTag
def h(s): return b"" if s == "-" else bytes.fromhex(s)
for line in sys.stdin:
    op, key, nonce, ad, data = line.split()
    key, nonce, ad, data = h(key), h(nonce), h(ad), h(data)
    if op == "sha256": out = hashlib.sha256(data).hexdigest()
    elif op == "hmac": out = hmac.new(key, data, hashlib.sha256).hexdigest()
    elif op == "seal": out = ChaCha20Poly1305(key).encrypt(nonce, data, ad).hex()
    else:
        try: out = "ok:" + ChaCha20Poly1305(key).decrypt(nonce, data, ad).hex()
        except InvalidTag: out = "bad"
    print(out or "-")
)PY";

// The peer splits each line on white space into exactly five fields. An empty field would vanish
// and break that unpacking, so "-" holds its place.
std::string hex_or_dash(std::span<const std::uint8_t> b) { return b.empty() ? "-" : to_hex(b); }

Bytes random_vec(std::size_t n) {
  Bytes b(n);
  random_bytes(b);
  return b;
}

// Sends all requests in one go and cuts the reply at each newline; text after the last newline is
// dropped. A non-zero exit is recorded as a failure but still returns whatever lines came, so
// callers must compare or check the count before indexing.
std::vector<std::string> run_peer(const std::string& input) {
  auto res = testing::run_process({testing::kSystemPython, "-c", kPeer}, input);
  EXPECT_EQ(res.exit_code, 0) << res.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < res.out.size(); ++i) {
    if (res.out[i] == '\n') {
      lines.push_back(res.out.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// Values sit on, just below and just above the 16-byte Poly1305 block and the 64-byte block of
// SHA-256 and ChaCha20, with 0 for empty input.
const std::vector<std::size_t> kLengths = {0, 1, 15, 16, 17, 63, 64, 65, 255, 1000, 4096};

TEST(Sha256AndHmac, MatchPythonOnRandomInputs) {
  std::string input;
  std::vector<std::string> ours;
  for (std::size_t n : kLengths) {
    const Bytes data = random_vec(n);
    input += "sha256 - - - " + hex_or_dash(data) + "\n";
    ours.push_back(hex_or_dash(sha256(data)));
    // Keys shorter than, equal to and longer than the block.
    for (std::size_t k : {std::size_t{0}, std::size_t{32}, std::size_t{64}, std::size_t{100}}) {
      // For k = 0 the key is empty and travels as "-". HMAC pads keys up to 64 bytes with zeros
      // but hashes a longer one first, so 100 takes the other path.
      const Bytes key = random_vec(k);
      input += "hmac " + hex_or_dash(key) + " - - " + hex_or_dash(data) + "\n";
      ours.push_back(to_hex(hmac_sha256(key, data)));
    }
  }
  // Comparing whole vectors also catches missing or extra lines: 11 lengths with one hash and four
  // HMACs each give 55.
  EXPECT_EQ(run_peer(input), ours);
}

TEST(Sha256AndHmac, KnownAnswers) {
  EXPECT_EQ(to_hex(sha256(testing::bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256(testing::bytes_of("Jefe"), testing::bytes_of("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Sha256AndHmac, InPartsEqualsWhole) {
  const Bytes data = random_vec(200'001);
  // Parts of every size around the block, then one state used again.
  for (std::size_t part : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{64'000}, data.size()}) {
    Sha256 hasher;
    // The last part is whatever remains: with part 64 the 200,001 bytes make 3125 full blocks and
    // one single byte.
    for (std::size_t at = 0; at < data.size(); at += part)
      hasher.update(std::span(data).subspan(at, std::min(part, data.size() - at)));
    EXPECT_EQ(hasher.finalize(), sha256(data)) << part;
    // The first finalize must put the state back to its start, so a second one without new input
    // gives the digest of nothing.
    EXPECT_EQ(hasher.finalize(), sha256({})) << part;
  }
}

TEST(ChaCha20Poly1305, SealsOpenBothWaysWithPython) {
  std::string input;
  std::vector<std::string> expected;
  struct Case {
    AeadKey key;
    AeadNonce nonce;
    Bytes ad, plain, ours;
  };
  std::vector<Case> cases;
  for (std::size_t n : kLengths) {
    // The associated data gets its own length, n % 40, so it is not tied to the plaintext's: n =
    // 63 gives 23 bytes and n = 1000 gives none.
    Case c{random_array<32>(), random_array<12>(), random_vec(n % 40), random_vec(n), {}};
    c.ours = chacha20poly1305_seal(c.key, c.nonce, c.ad, c.plain);
    // The ciphertext is as long as the plaintext, with the tag added to it.
    ASSERT_EQ(c.ours.size(), n + aead_tag_size);
    // Python seals the same input to the same bytes and opens ours.
    input +=
        "seal " + to_hex(c.key) + " " + to_hex(c.nonce) + " " + hex_or_dash(c.ad) + " " + hex_or_dash(c.plain) + "\n";
    // Each case adds two requests, seal then open, so the replies for case i are got[2 * i] and
    // got[2 * i + 1]. The loop over cases below relies on this order.
    expected.push_back(to_hex(c.ours));
    input += "open " + to_hex(c.key) + " " + to_hex(c.nonce) + " " + hex_or_dash(c.ad) + " " + to_hex(c.ours) + "\n";
    // For an empty plaintext the peer prints a bare "ok:", not "-", because the prefix already
    // makes its output non-empty.
    expected.push_back("ok:" + (c.plain.empty() ? std::string() : to_hex(c.plain)));
    cases.push_back(std::move(c));
  }
  const auto got = run_peer(input);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string want = expected[i] == "ok:" ? "ok:" : expected[i];
    EXPECT_EQ(got[i] == "-" ? std::string() : got[i], want == "-" ? std::string() : want) << i;
  }
  // Python's seals open here; a flipped byte, another nonce or other associated data does not.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index is in range because the reply count was asserted above.
    const Bytes theirs = from_hex(got[2 * i]);
    auto opened = chacha20poly1305_open(c.key, c.nonce, c.ad, theirs);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, c.plain);
    Bytes flipped = theirs;
    // The flipped position moves with the case. The tag comes last, so cases 0 and 1 (0 and 1
    // plaintext bytes) hit the tag and later ones hit the ciphertext.
    flipped[i % flipped.size()] ^= 1;
    EXPECT_FALSE(chacha20poly1305_open(c.key, c.nonce, c.ad, flipped));
    AeadNonce other = c.nonce;
    other[0] ^= 0x80;
    EXPECT_FALSE(chacha20poly1305_open(c.key, other, c.ad, theirs));
    Bytes ad = c.ad;
    // Poly1305 input pads the associated data with zeros to 16 bytes. When it is 15 bytes long,
    // the added zero equals that padding and only the encoded length tells the two apart.
    ad.push_back(0);
    EXPECT_FALSE(chacha20poly1305_open(c.key, c.nonce, ad, theirs));
  }
  // Fifteen bytes cannot even hold the 16-byte tag, so this must be refused without reading a tag
  // from it.
  EXPECT_FALSE(chacha20poly1305_open(cases[0].key, cases[0].nonce, {}, Bytes(15)));
}

}  // namespace
}  // namespace vhb::crypto
