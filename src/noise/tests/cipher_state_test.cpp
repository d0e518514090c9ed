/*
 * Checks CipherState by comparing its output with ChaCha20-Poly1305 called directly through
 * OpenSSL, and by passing messages between a sender and a receiver that hold the same key. The
 * helpers build a fixed key, the expected nonce bytes and the reference ciphertext. Much of the
 * checking is about the nonce counter: it advances by one per successful keyed operation and stays
 * put when an operation is refused. The error kind is checked as well, since Decrypt means failed
 * authentication and Protocol means a call that was refused for its length, buffer, nonce or
 * absent key.
 */
#include "noise/cipher_state.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "testing/hex.hpp"

namespace vhb::noise {
namespace {

using testing::bytes_of;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Consecutive byte values from `start`: the default gives 1 to 32, and test_key(7) gives 7 to 38,
// a different key.
std::array<std::uint8_t, kKeyLength> test_key(std::uint8_t start = 1) {
  std::array<std::uint8_t, kKeyLength> key;
  std::iota(key.begin(), key.end(), start);
  return key;
}

// Also true for an empty span.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// ChaCha20-Poly1305 straight from OpenSSL with an explicit 12-byte nonce, as
// a yardstick for the Noise nonce layout.
Bytes reference_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Laid out as ciphertext followed by tag, the same order the tests expect from encrypt_with_ad.
  Bytes out(plaintext.size() + kTagLength);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()), 1);
  if (!ad.empty()) {
    // A null output pointer tells OpenSSL that these bytes are associated data, which has to be
    // supplied before any plaintext.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())), 1);
  }
  int body = 0;
  if (!plaintext.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &body, plaintext.data(), static_cast<int>(plaintext.size())), 1);
  }
  // The tag can be read only after finalising. This cipher has no padding, so the final call adds
  // no ciphertext and the tag starts right at plaintext.size().
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + body, &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, out.data() + plaintext.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Four zero bytes, then the counter with its lowest byte first: 0x0102030405060708 becomes 00 00
// 00 00 08 07 06 05 04 03 02 01.
std::array<std::uint8_t, 12> noise_nonce(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

TEST(CipherState, WithoutKeyPassesBytesThrough) {
  CipherState cipher;
  EXPECT_FALSE(cipher.has_key());
  const Bytes text = bytes_of("in the clear");
  auto sealed = cipher.encrypt_with_ad(bytes_of("ad"), text);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, text);
  auto opened = cipher.decrypt_with_ad(bytes_of("ad"), text);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, text);
  // Keyless calls do not count, so the first message under a later key would still use nonce 0.
  EXPECT_EQ(cipher.nonce(), 0u);
}

TEST(CipherState, NonceIsZeroBitsThenLittleEndianCounter) {
  const auto key = test_key();
  const Bytes ad = bytes_of("associated");
  const Bytes text = bytes_of("a transport message");
  struct Case {
    std::uint64_t nonce;
  };
  // The third value has eight different bytes, so a wrong byte order would show; 0 and 1 alone
  // would not reveal every misplacement. The last is the highest nonce that may still encrypt.
  for (const Case c : {Case{0}, Case{1}, Case{0x0102030405060708ull}, Case{kReservedNonce - 1}}) {
    SCOPED_TRACE(c.nonce);
    CipherState cipher;
    cipher.initialize_key(key);
    cipher.set_nonce(c.nonce);
    auto sealed = cipher.encrypt_with_ad(ad, text);
    ASSERT_TRUE(sealed) << sealed.error().display();
    EXPECT_EQ(to_hex(*sealed), to_hex(reference_seal(key, noise_nonce(c.nonce), ad, text)));
    EXPECT_EQ(cipher.nonce(), c.nonce + 1);
  }
}

TEST(CipherState, RoundTripAdvancesBothNonces) {
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(test_key());
  receiver.initialize_key(test_key());
  // The receiver's nonce is never set by hand: each success moves both counters, so message i is
  // sealed and opened under nonce i.
  for (int i = 0; i < 5; ++i) {
    const Bytes text = bytes_of("message " + std::to_string(i));
    auto sealed = sender.encrypt_with_ad({}, text);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), text.size() + kTagLength);
    auto opened = receiver.decrypt_with_ad({}, *sealed);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, text);
  }
  EXPECT_EQ(sender.nonce(), 5u);
  EXPECT_EQ(receiver.nonce(), 5u);
}

TEST(CipherState, InPlaceEncryptionAndDecryption) {
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(test_key());
  receiver.initialize_key(test_key());
  const Bytes text = bytes_of("sealed where it lies");
  // Room for the tag is reserved up front, since the plaintext occupies only the first text.size()
  // bytes and the sealed message fills the whole buffer.
  Bytes buffer(text.size() + kTagLength);
  std::copy(text.begin(), text.end(), buffer.begin());
  auto sealed = sender.encrypt_with_ad({}, std::span(buffer).first(text.size()), buffer);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(*sealed, buffer.size());
  // Comparing with the reference shows that the overlap did not corrupt the input while it was
  // being read.
  EXPECT_EQ(to_hex(buffer), to_hex(reference_seal(test_key(), noise_nonce(0), {}, text)));
  auto opened = receiver.decrypt_with_ad({}, buffer, buffer);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(*opened)), text);
}

TEST(CipherState, TamperedCiphertextIsRefusedAndNonceKept) {
  CipherState sender;
  sender.initialize_key(test_key());
  const Bytes text = bytes_of("do not touch");
  auto sealed = sender.encrypt_with_ad(bytes_of("ad"), text);
  ASSERT_TRUE(sealed);

  struct Case {
    const char* name;
    Bytes ciphertext;
    Bytes ad;
  };
  // Each case changes one thing about a valid message: a ciphertext bit, a tag bit, the associated
  // data, or the body, which is dropped to leave a bare tag.
  Bytes body_flipped = *sealed;
  body_flipped[0] ^= 0x01;
  Bytes tag_flipped = *sealed;
  tag_flipped.back() ^= 0x80;
  const std::vector<Case> cases = {
      {"body byte flipped", body_flipped, bytes_of("ad")},
      {"tag byte flipped", tag_flipped, bytes_of("ad")},
      {"other associated data", *sealed, bytes_of("AD")},
      {"tag only", Bytes(sealed->end() - kTagLength, sealed->end()), bytes_of("ad")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CipherState receiver;
    receiver.initialize_key(test_key());
    // Filled with a non-zero value so that the zeros checked below must have been written by the
    // failed decryption.
    Bytes out(c.ciphertext.size(), 0xaa);
    auto opened = receiver.decrypt_with_ad(c.ad, c.ciphertext, out);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), NoiseError::Kind::Decrypt);
    EXPECT_EQ(opened.error().display(), kDecryptFailedText);
    EXPECT_EQ(receiver.nonce(), 0u);
    // Covers only the plaintext part of the buffer. For the tag-only case that part is empty and
    // the check holds trivially.
    EXPECT_TRUE(all_zero(std::span(out).first(c.ciphertext.size() - kTagLength)));
    // The genuine message still opens: the failure did not move the nonce.
    auto genuine = receiver.decrypt_with_ad(bytes_of("ad"), *sealed);
    ASSERT_TRUE(genuine) << genuine.error().display();
    EXPECT_EQ(*genuine, text);
  }
}

TEST(CipherState, ReservedNonceIsNeverUsed) {
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(test_key());
  receiver.initialize_key(test_key());
  // One step below the reserved value, so exactly one more message fits on each side.
  sender.set_nonce(kReservedNonce - 1);
  receiver.set_nonce(kReservedNonce - 1);
  auto last = sender.encrypt_with_ad({}, bytes_of("last one"));
  ASSERT_TRUE(last);
  ASSERT_TRUE(receiver.decrypt_with_ad({}, *last));
  EXPECT_EQ(sender.nonce(), kReservedNonce);

  auto refused = sender.encrypt_with_ad({}, bytes_of("one too many"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(refused.error().display(), kNonceExhaustedText);
  EXPECT_EQ(sender.nonce(), kReservedNonce);

  // The receiver's counter has reached the reserved value too. The Protocol kind shows that the
  // nonce caused the refusal, not a tag that failed to match.
  auto refused_open = receiver.decrypt_with_ad({}, *last);
  ASSERT_FALSE(refused_open);
  EXPECT_EQ(refused_open.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(refused_open.error().display(), kNonceExhaustedText);
}

TEST(CipherState, SetNonceAllowsOutOfOrderDelivery) {
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(test_key());
  receiver.initialize_key(test_key());
  auto first = sender.encrypt_with_ad({}, bytes_of("first"));
  auto second = sender.encrypt_with_ad({}, bytes_of("second"));
  ASSERT_TRUE(first && second);
  // "first" was sealed under nonce 0 and "second" under 1, so the receiver has to be told to skip
  // ahead. Opening "second" leaves it at 2, hence the step back to 0 afterwards.
  receiver.set_nonce(1);
  auto opened_second = receiver.decrypt_with_ad({}, *second);
  ASSERT_TRUE(opened_second);
  EXPECT_EQ(*opened_second, bytes_of("second"));
  receiver.set_nonce(0);
  auto opened_first = receiver.decrypt_with_ad({}, *first);
  ASSERT_TRUE(opened_first);
  EXPECT_EQ(*opened_first, bytes_of("first"));
}

TEST(CipherState, RekeyTakesTheReservedNonceEncryptionOfZeros) {
  const auto key = test_key(7);
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(key);
  receiver.initialize_key(key);
  // A non-zero counter, so that a rekey which reset the nonce would be noticed.
  sender.set_nonce(3);
  ASSERT_TRUE(sender.rekey());
  EXPECT_EQ(sender.nonce(), 3u);

  const std::array<std::uint8_t, 32> zeros{};
  const Bytes expected_key_material = reference_seal(key, noise_nonce(kReservedNonce), {}, zeros);
  // The reference output is 48 bytes, 32 of ciphertext and 16 of tag; the new key is the
  // ciphertext without the tag.
  const Bytes new_key(expected_key_material.begin(), expected_key_material.begin() + kKeyLength);
  const Bytes text = bytes_of("after rekey");
  auto sealed = sender.encrypt_with_ad({}, text);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), to_hex(reference_seal(new_key, noise_nonce(3), {}, text)));

  receiver.set_nonce(3);
  // The receiver still has the old key, so this must fail. The failure leaves its nonce at 3,
  // which is why the same message opens after rekey() without another set_nonce.
  auto stale = receiver.decrypt_with_ad({}, *sealed);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), NoiseError::Kind::Decrypt);
  ASSERT_TRUE(receiver.rekey());
  auto opened = receiver.decrypt_with_ad({}, *sealed);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened, text);

  CipherState keyless;
  // With no key there is nothing to derive the next one from, so the call is an error and not a
  // silent no-op.
  auto refused = keyless.rekey();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Protocol);
}

TEST(CipherState, MessagesAtTheLengthLimit) {
  struct Case {
    const char* name;
    std::size_t plaintext;
    bool accepted;
  };
  // The limit is inclusive: kMaxPlaintextLength is accepted and one byte more is refused. The
  // empty message is valid and seals to a bare tag.
  const std::vector<Case> cases = {
      {"empty", 0, true},
      {"largest", kMaxPlaintextLength, true},
      {"one byte over", kMaxPlaintextLength + 1, false},
      {"far over", 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CipherState sender;
    CipherState receiver;
    sender.initialize_key(test_key());
    receiver.initialize_key(test_key());
    const Bytes text(c.plaintext, 0x5a);
    auto sealed = sender.encrypt_with_ad({}, text);
    if (!c.accepted) {
      ASSERT_FALSE(sealed);
      EXPECT_EQ(sealed.error().kind(), NoiseError::Kind::Protocol);
      // A message refused for its length must not use up a nonce, or the two sides would drift
      // apart.
      EXPECT_EQ(sender.nonce(), 0u);
      continue;
    }
    ASSERT_TRUE(sealed) << sealed.error().display();
    EXPECT_LE(sealed->size(), kMaxMessageLength);
    auto opened = receiver.decrypt_with_ad({}, *sealed);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, text);
  }
}

TEST(CipherState, MalformedCiphertextLengthsAreRefused) {
  struct Case {
    const char* name;
    std::size_t length;
  };
  // The bounds are one byte below a tag and one byte above the largest message. These are refused
  // as Protocol errors, unlike the tag-only message of the tampering test, which is long enough to
  // be authenticated and fails as Decrypt.
  for (const Case c : {Case{"empty", 0}, Case{"shorter than a tag", kTagLength - 1},
                       Case{"longer than a message", kMaxMessageLength + 1}}) {
    SCOPED_TRACE(c.name);
    CipherState receiver;
    receiver.initialize_key(test_key());
    auto opened = receiver.decrypt_with_ad({}, Bytes(c.length, 0));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), NoiseError::Kind::Protocol);
    EXPECT_EQ(receiver.nonce(), 0u);
  }
}

TEST(CipherState, SmallOutputBufferIsRefused) {
  CipherState sender;
  sender.initialize_key(test_key());
  const Bytes text = bytes_of("twelve bytes");
  // One byte short: 12 bytes of text and a 16-byte tag need 28, and the buffer has 27.
  Bytes out(text.size() + kTagLength - 1);
  auto sealed = sender.encrypt_with_ad({}, text, out);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(sender.nonce(), 0u);
}

TEST(CipherState, MoveCarriesKeyAndNonceAndEmptiesTheSource) {
  CipherState original;
  original.initialize_key(test_key());
  // A nonce other than the initial 0 shows that the move carries the counter along with the key.
  original.set_nonce(9);
  CipherState moved(std::move(original));
  EXPECT_TRUE(moved.has_key());
  EXPECT_EQ(moved.nonce(), 9u);
  EXPECT_FALSE(original.has_key());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  auto sealed = moved.encrypt_with_ad({}, bytes_of("x"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), to_hex(reference_seal(test_key(), noise_nonce(9), {}, bytes_of("x"))));
  moved.clear_key();
  EXPECT_FALSE(moved.has_key());
  // The encryption above had moved the counter from 9 to 10; clearing the key also resets it to 0.
  EXPECT_EQ(moved.nonce(), 0u);
}

}  // namespace
}  // namespace vhb::noise
