#pragma once
// The one check every link passes before it is sent, stored, pasted as a link
// or handed to a browser: an absolute http or https link of bounded length,
// without white space, controls or credentials, in the form a browser would
// normalise it to.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::url {

// The longest link accepted, in bytes of UTF-8 after trimming.
inline constexpr std::size_t kMaxLinkBytes = 8192;

class UrlError {
 public:
  enum class Kind : std::uint8_t { too_long, invalid, unsupported_scheme, embedded_credentials };

  UrlError() = default;
  static UrlError too_long() { return UrlError(Kind::too_long, {}); }
  static UrlError invalid(std::string detail) { return UrlError(Kind::invalid, std::move(detail)); }
  static UrlError unsupported_scheme(std::string scheme) { return UrlError(Kind::unsupported_scheme, std::move(scheme)); }
  static UrlError embedded_credentials() { return UrlError(Kind::embedded_credentials, {}); }

  Kind kind() const { return kind_; }
  // The detail of `invalid`, the scheme of `unsupported_scheme`.
  const std::string& detail() const { return detail_; }
  std::string display() const;
  bool operator==(const UrlError&) const = default;

 private:
  UrlError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_ = Kind::invalid;
  std::string detail_;
};

// The checked link (the parsed link's serialisation), or why it is refused.
boost::system::result<std::string, UrlError> check_link_url(std::string_view text);

}  // namespace vhb::url

template <>
struct fmt::formatter<vhb::url::UrlError> : fmt::formatter<std::string_view> {
  auto format(const vhb::url::UrlError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
