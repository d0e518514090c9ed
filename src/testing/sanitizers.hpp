#pragma once
// Whether this binary runs under AddressSanitizer (and so its leak check):
// g++ defines __SANITIZE_ADDRESS__, clang answers __has_feature.
namespace vhb::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace vhb::testing
