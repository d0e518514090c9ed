#include "wifi/wifi_credentials.hpp"

#include <map>

#include "codec/text.hpp"

namespace vhb::wifi {
namespace {

// "WPA", "wpa2", "True": no character outside ASCII lower-cases to one of
// these letters, so the Unicode lower-casing compares in ASCII letter case.
bool equals_in_any_case(std::string_view text, std::string_view lower) { return codec::to_lowercase(text) == lower; }

// The fields of the text after "WIFI:", each ended by ';'; the first field
// of a key wins. A backslash takes the next byte literally: every special
// byte is ASCII, so working on bytes treats multibyte characters as whole.
std::map<std::string, std::string> qr_fields(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::string key;
  std::string value;
  bool in_value = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    bool literal = false;
    if (c == '\\') {
      if (++i == body.size()) break;  // a trailing backslash is dropped
      c = body[i];
      literal = true;
    }
    if (!literal && !in_value && c == ':') {
      in_value = true;
    } else if (!literal && in_value && c == ';') {
      fields.try_emplace(std::move(key), std::move(value));
      key.clear();
      value.clear();
      in_value = false;
    } else if (!literal && !in_value && c == ';') {
      // skipped: the closing ";;" adds nothing
    } else {
      (in_value ? value : key) += c;
    }
  }
  return fields;  // a field no ';' ended is left out
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

bool is_clean_text(std::string_view text) {
  if (!codec::is_valid_utf8(text)) return false;
  for (char32_t cp : codec::decode_utf8(text))
    if (is_control(cp)) return false;
  return true;
}

}  // namespace

std::optional<WifiCredentials> parse_wifi_qr(std::string_view text) {
  constexpr std::string_view kPrefix = "WIFI:";
  text = codec::trim_white_space(text);
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const auto fields = qr_fields(text.substr(kPrefix.size()));
  if (auto type = fields.find("T");
      type != fields.end() && !equals_in_any_case(type->second, "wpa") && !equals_in_any_case(type->second, "wpa2"))
    return std::nullopt;
  const auto ssid = fields.find("S");
  const auto password = fields.find("P");
  if (ssid == fields.end() || password == fields.end()) return std::nullopt;
  WifiCredentials credentials{ssid->second, password->second, false};
  if (credentials.ssid.empty() || credentials.ssid.size() > kMaxSsidBytes ||
      credentials.password.size() < kMinPassphraseBytes || credentials.password.size() > kMaxPassphraseBytes)
    return std::nullopt;
  if (auto hidden = fields.find("H"); hidden != fields.end())
    credentials.hidden = equals_in_any_case(hidden->second, "true");
  return credentials;
}

boost::system::result<WifiCredentials, std::string> check_wifi_qr(std::optional<WifiCredentials> parsed) {
  if (!parsed) return {boost::system::in_place_error, std::string(kNotAWpaQrCode)};
  return std::move(*parsed);
}

boost::system::result<void, std::string> check_wifi_credentials(const WifiCredentials &credentials) {
  const bool lengths_fit = !credentials.ssid.empty() && credentials.ssid.size() <= kMaxSsidBytes &&
                           credentials.password.size() >= kMinPassphraseBytes &&
                           credentials.password.size() <= kMaxPassphraseBytes;
  if (!lengths_fit || !is_clean_text(credentials.ssid) || !is_clean_text(credentials.password))
    return {boost::system::in_place_error, std::string(kInvalidNameOrPassword)};
  return {};
}

}  // namespace vhb::wifi
