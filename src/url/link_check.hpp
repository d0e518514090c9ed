#pragma once
// The one check every link passes before it is sent, stored, pasted as a link
// or handed to a browser: an absolute http or https link of bounded length,
// without white space, controls or credentials, in the form a browser would
// normalise it to.
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/shape.hpp"

namespace vhb::url {

// The longest link accepted, in bytes of UTF-8 after trimming.
inline constexpr std::size_t kMaxLinkBytes = 8192;

class UrlError : public error::Shape<UrlError> {
 public:
  enum class Kind : std::uint8_t { too_long, invalid, unsupported_scheme, embedded_credentials };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::invalid, "URL is not valid: {}"},
      {Kind::too_long, "URL is too long"},
      {Kind::unsupported_scheme, "only http and https links can be opened (got {})"},
      {Kind::embedded_credentials, "links with embedded credentials are refused"},
  };

  static UrlError too_long();
  static UrlError invalid(std::string detail);
  static UrlError unsupported_scheme(std::string_view scheme);
  static UrlError embedded_credentials();

  // The detail of `invalid`.
  const std::string& detail() const { return detail_; }
  bool operator==(const UrlError&) const = default;

 private:
  std::string detail_;
};

// The checked link (the parsed link's serialisation), or why it is refused.
boost::system::result<std::string, UrlError> check_link_url(std::string_view text);

}  // namespace vhb::url
