#include "url/url_parser.hpp"

#include "codec/text.hpp"
#include "url/percent_encoding.hpp"
#include "url/url_host.hpp"

namespace vhb::url {
namespace {

using ParseResult = boost::system::result<ParsedUrl, std::string>;

constexpr int kEof = -1;

enum class State {
  scheme_start, scheme, special_authority_slashes, path_or_authority, special_authority_ignore_slashes,
  authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

void shorten_path(ParsedUrl& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && normalized_windows_drive_letter(url.segments[0])) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere,
// and what is not UTF-8 is read as U+FFFD.
std::string preprocess(std::string_view raw) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return codec::is_valid_utf8(out) ? out : codec::utf8_lossy(out);
}

}  // namespace

ParseResult parse_url(std::string_view raw) {
  const std::string input = preprocess(raw);
  const auto fail = [](std::string_view text) { return ParseResult(boost::system::in_place_error, text); };
  ParsedUrl url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  // The buffer becomes the host; the failure text when it is no host.
  const auto take_host = [&](bool opaque) -> std::optional<std::string> {
    auto host = parse_host(buffer, opaque);
    if (!host) return host.error();
    url.host = std::move(*host);
    buffer.clear();
    return std::nullopt;
  };
  // A "?" starts the query, a "#" the fragment.
  const auto start_query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query = std::string();
      state = State::query;
    } else if (c == '#') {
      url.fragment = std::string();
      state = State::fragment;
    }
    return c == '?' || c == '#';
  };
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    const auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == ch; };
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return fail("relative URL without a base");
        buffer += lower(c);
        state = State::scheme;
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return fail("relative URL without a base");
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          if (auto failed = take_host(!special)) return fail(*failed);
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("empty host");
          if (auto failed = take_host(!special)) return fail(*failed);
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("invalid port number");
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;
      case State::file:
      case State::file_slash:
        if (state == State::file) url.host = std::string();
        if (c == '/' || c == '\\') {
          state = state == State::file ? State::file_slash : State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::path_start;
          } else {
            if (auto failed = take_host(false)) return fail(*failed);
            if (url.host == "localhost") url.host = std::string();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!start_query_or_fragment(c) && c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.segments.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.segments.emplace_back();
          } else {
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments.push_back(std::move(buffer));
          }
          buffer.clear();
          start_query_or_fragment(c);
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      case State::opaque_path:
        if (!start_query_or_fragment(c) && c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;
      case State::query:
        if (c == '#' || c == kEof) {
          *url.query += percent_encode(buffer, special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (c == kEof && p >= n) break;
  }
  return url;
}

bool ParsedUrl::is_special_scheme() const { return is_special(scheme); }

std::string ParsedUrl::serialise() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += path;
  } else {
    if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const auto& segment : segments) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vhb::url
