/*
 * Supplies random bytes from OpenSSL's generator, and builds integers and fractions from them.
 * Everything draws through random_bytes, so a generator failure ends the process in one place and
 * no caller has to handle an error.
 */
#include "crypto/random.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace vhb::crypto {

namespace {

[[noreturn]] void abort_without_randomness() noexcept {
  char reason[256] = "no OpenSSL error queued";
  // Takes the oldest queued error; zero means the queue is empty, and the default text stays.
  if (const unsigned long error = ERR_get_error(); error != 0) {
    ERR_error_string_n(error, reason, sizeof reason);
  }
  std::fprintf(stderr, "fatal: the system random number generator failed (%s); cannot continue\n", reason);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) noexcept {
  // RAND_bytes takes an int length.
  while (!out.empty()) {
    const std::size_t step = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(step)) != 1) {
      abort_without_randomness();
    }
    // Drops the filled part, so the loop ends once the span is empty; an empty request never calls
    // OpenSSL.
    out = out.subspan(step);
  }
}

std::uint64_t random_u64() noexcept {
  const auto bytes = random_array<sizeof(std::uint64_t)>();
  std::uint64_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The largest draw shifts down to 2^53 - 1, giving 1 - 2^-53, so the result never rounds up to 1.
double random_unit() noexcept {
  // The top 53 bits fill a double's mantissa exactly, so every value is k / 2^53.
  return static_cast<double>(random_u64() >> 11) * 0x1.0p-53;
}

}  // namespace vhb::crypto
