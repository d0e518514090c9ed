#include "url/link_check.hpp"

#include "codec/text.hpp"
#include "url/url_parser.hpp"

namespace vhb::url {

UrlError UrlError::too_long() { return make<Kind::too_long>(); }
UrlError UrlError::unsupported_scheme(std::string_view scheme) { return make<Kind::unsupported_scheme>(scheme); }
UrlError UrlError::embedded_credentials() { return make<Kind::embedded_credentials>(); }

UrlError UrlError::invalid(std::string detail) {
  return make<Kind::invalid>(detail).with(&UrlError::detail_, std::move(detail));
}

namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

boost::system::result<std::string, UrlError> check_link_url(std::string_view text) {
  const auto trimmed = codec::trim_white_space(text);
  if (trimmed.size() > kMaxLinkBytes) return UrlError::too_long();
  for (char32_t cp : codec::decode_utf8(trimmed)) {
    if (codec::is_white_space(cp) || is_control(cp)) {
      return UrlError::invalid("contains whitespace or control characters");
    }
  }
  auto parsed = parse_url(trimmed);
  if (!parsed) return UrlError::invalid(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") return UrlError::unsupported_scheme(parsed->scheme);
  if (!parsed->username.empty() || !parsed->password.empty()) return UrlError::embedded_credentials();
  if (!parsed->host || parsed->host->empty()) return UrlError::invalid("missing host");
  return parsed->serialise();
}

}  // namespace vhb::url
