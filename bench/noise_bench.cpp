// Noise handshakes and transport encryption: XX and NNpsk0 handshakes per
// second with both sides in one thread, X25519 against OpenSSL's bare
// operation, and ChaCha20-Poly1305 throughput on 16 KiB records.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "noise/handshake_state.hpp"
#include "noise_handshakes.hpp"

namespace {

using vhb::bench::noise_failed;
using vhb::bench::random_noise_key;
using vhb::noise::CipherState;

constexpr std::size_t kRecordLength = 16 * 1024;

void BM_XXHandshake(benchmark::State& state) {
  vhb::bench::run_noise_handshakes(state, vhb::bench::session_xx_shape());
}
BENCHMARK(BM_XXHandshake)->Unit(benchmark::kMicrosecond);

void BM_XXHandshakeStaticKeysFromBytes(benchmark::State& state) {
  vhb::bench::run_noise_handshakes(state, vhb::bench::session_xx_shape(false));
}
BENCHMARK(BM_XXHandshakeStaticKeysFromBytes)->Unit(benchmark::kMicrosecond);

void BM_NNpsk0Handshake(benchmark::State& state) {
  vhb::bench::run_noise_handshakes(state, vhb::bench::stream_nnpsk0_shape());
}
BENCHMARK(BM_NNpsk0Handshake)->Unit(benchmark::kMicrosecond);

// X25519 as a handshake uses it: DH() on a fresh remote key each time, and a
// fresh ephemeral key pair.
void BM_X25519DiffieHellman(benchmark::State& state) {
  auto local = vhb::noise::PrivateKey::generate();
  auto remote = vhb::noise::PrivateKey::generate();
  if (!local) noise_failed(local.error());
  if (!remote) noise_failed(remote.error());
  std::array<std::uint8_t, vhb::noise::kDhLength> shared{};
  for (auto _ : state) {
    auto r = vhb::noise::diffie_hellman(*local, remote->public_key(), shared);
    if (!r) noise_failed(r.error());
    benchmark::DoNotOptimize(shared.data());
  }
}
BENCHMARK(BM_X25519DiffieHellman);

void BM_X25519GenerateKey(benchmark::State& state) {
  for (auto _ : state) {
    auto key = vhb::noise::PrivateKey::generate();
    if (!key) noise_failed(key.error());
    benchmark::DoNotOptimize(key->public_key().data());
  }
}
BENCHMARK(BM_X25519GenerateKey);

// The bound for the two above: OpenSSL's own operation on contexts set up
// once, so that only the scalar multiplication (and, for a key pair, the
// random bytes) is left in the loop.
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr openssl_x25519_key() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) std::abort();
  return PkeyPtr(key);
}

void BM_X25519DeriveBound(benchmark::State& state) {
  const PkeyPtr local = openssl_x25519_key();
  const PkeyPtr remote = openssl_x25519_key();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(local.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), remote.get()) != 1) {
    std::abort();
  }
  std::array<std::uint8_t, vhb::noise::kDhLength> shared{};
  for (auto _ : state) {
    std::size_t length = shared.size();
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1) std::abort();
    benchmark::DoNotOptimize(shared.data());
  }
}
BENCHMARK(BM_X25519DeriveBound);

void BM_X25519KeygenBound(benchmark::State& state) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) std::abort();
  for (auto _ : state) {
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) != 1) std::abort();
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_X25519KeygenBound);

// Sealing one 16 KiB record per iteration, into a separate buffer.
void BM_TransportEncrypt16KiB(benchmark::State& state) {
  const auto key = random_noise_key();
  CipherState cipher;
  cipher.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  std::vector<std::uint8_t> record(kRecordLength, 0x5a);
  std::vector<std::uint8_t> sealed(kRecordLength + vhb::noise::kTagLength);
  for (auto _ : state) {
    auto length = cipher.encrypt_with_ad({}, record, sealed);
    if (!length) noise_failed(length.error());
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordLength));
}
BENCHMARK(BM_TransportEncrypt16KiB);

// Opening what the other side sealed: the receiving half of a transport.
void BM_TransportDecrypt16KiB(benchmark::State& state) {
  const auto key = random_noise_key();
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  receiver.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  std::vector<std::uint8_t> record(kRecordLength, 0x5a);
  std::vector<std::uint8_t> sealed(kRecordLength + vhb::noise::kTagLength);
  std::vector<std::uint8_t> opened(kRecordLength);
  auto length = sender.encrypt_with_ad({}, record, sealed);
  if (!length) noise_failed(length.error());
  for (auto _ : state) {
    // The same record each time: rewind the nonce it was sealed with.
    receiver.set_nonce(0);
    auto n = receiver.decrypt_with_ad({}, sealed, opened);
    if (!n) noise_failed(n.error());
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordLength));
}
BENCHMARK(BM_TransportDecrypt16KiB);

}  // namespace

BENCHMARK_MAIN();
