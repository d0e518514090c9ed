/*
 * Parses an absolute URL into its parts and writes such parts back as text. The constructor of
 * UrlParser cleans the input, then run hands it byte by byte to the method of the current state
 * until the end is read or a step fails. The states share buffer_, which gathers the piece being
 * read and is emptied before the next one starts, except where a drive letter passes from
 * file_host to path. Hosts go through parse_host; user information, path, query and fragment are
 * percent-encoded on the way into ParsedUrl.
 */
#include "url/url_parser.hpp"

#include "codec/text.hpp"
#include "url/percent_encoding.hpp"
#include "url/url_host.hpp"

namespace vhb::url {
namespace {

using ParseResult = boost::system::result<ParsedUrl, std::string>;

constexpr int kEof = -1;

// Tells which method reads next. The loop moves on one byte after each step, so a step that
// changes state and leaves the position alone has consumed its byte, while --at.p hands the same
// byte, or the end, to the new state.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  path_or_authority,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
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

// Only a is lowered, so b has to be given in lower case.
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

// Drops the last segment for "..", but a file URL keeps its drive: {"C:", "a"} becomes {"C:"}, and
// {"C:"} stays as it is. An empty path also stays, so surplus ".." cannot climb above the root.
void shorten_path(ParsedUrl& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && normalized_windows_drive_letter(url.segments[0])) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere,
// and what is not UTF-8 is read as U+FFFD.
std::string preprocess(std::string_view raw) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, pass this test
  // and be cut from both ends.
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

// One parse: the state machine's state and what it has read so far. Each
// state is a step that reads one code point (kEof past the end) and may move
// the position back to have the next state read it again; a step that fails
// keeps the failure text and returns false, which ends the parse.
class UrlParser {
 public:
  explicit UrlParser(std::string_view raw) : input_(preprocess(raw)), n_(static_cast<std::ptrdiff_t>(input_.size())) {}

  ParseResult run() {
    Cursor at;
    for (;; ++at.p) {
      const int c = at.p < n_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(at.p)]) : kEof;
      if (!step(at, c)) return ParseResult(boost::system::in_place_error, std::move(error_));
      if (c == kEof && at.p >= n_) break;
    }
    return std::move(url_);
  }

 private:
  // Where the machine is: the position and the state. A local of the loop
  // rather than a member, so that it stays in registers across the calls
  // that take the URL's strings.
  struct Cursor {
    std::ptrdiff_t p = 0;
    State state = State::scheme_start;
  };

  bool step(Cursor& at, int c) {
    switch (at.state) {
      case State::scheme_start: return scheme_start(at, c);
      case State::scheme: return scheme(at, c);
      case State::special_authority_slashes: return special_authority_slashes(at, c);
      case State::path_or_authority: return path_or_authority(at, c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(at, c);
      case State::authority: return authority(at, c);
      case State::host: return host(at, c);
      case State::port: return port(at, c);
      case State::file:
      case State::file_slash: return file_or_file_slash(at, c);
      case State::file_host: return file_host(at, c);
      case State::path_start: return path_start(at, c);
      case State::path: return path(at, c);
      case State::opaque_path: return opaque_path(at, c);
      case State::query: return query(at, c);
      case State::fragment: return fragment(c);
    }
    return true;
  }

  bool remaining_starts_with(const Cursor& at, char ch) const {
    return at.p + 1 < n_ && input_[static_cast<std::size_t>(at.p + 1)] == ch;
  }
  // Where the authority, host and port end: the path, query or fragment begins.
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }

  bool fail(std::string_view text) {
    error_ = text;
    return false;
  }

  // The buffer becomes the host; fails when it is no host.
  bool take_host(bool opaque) {
    auto parsed = parse_host(buffer_, opaque);
    if (!parsed) return fail(parsed.error());
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  // A "?" starts the query, a "#" the fragment.
  bool start_query_or_fragment(Cursor& at, int c) {
    if (c == '?') {
      url_.query = std::string();
      at.state = State::query;
    } else if (c == '#') {
      url_.fragment = std::string();
      at.state = State::fragment;
    }
    return c == '?' || c == '#';
  }

  bool scheme_start(Cursor& at, int c) {
    if (!is_alpha(c)) return fail("relative URL without a base");
    buffer_ += lower(c);
    at.state = State::scheme;
    return true;
  }

  bool scheme(Cursor& at, int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(c);
      return true;
    }
    if (c != ':') return fail("relative URL without a base");
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    special_ = is_special(url_.scheme);
    if (url_.scheme == "file") {
      at.state = State::file;
    } else if (special_) {
      at.state = State::special_authority_slashes;
    } else if (remaining_starts_with(at, '/')) {
      at.state = State::path_or_authority;
      ++at.p;
    } else {
      url_.opaque_path = true;
      at.state = State::opaque_path;
    }
    return true;
  }

  bool special_authority_slashes(Cursor& at, int c) {
    at.state = State::special_authority_ignore_slashes;
    if (c == '/' && remaining_starts_with(at, '/')) {
      ++at.p;
    } else {
      --at.p;
    }
    return true;
  }

  bool path_or_authority(Cursor& at, int c) {
    if (c == '/') {
      at.state = State::authority;
    } else {
      at.state = State::path;
      --at.p;
    }
    return true;
  }

  bool special_authority_ignore_slashes(Cursor& at, int c) {
    if (c != '/' && c != '\\') {
      at.state = State::authority;
      --at.p;
    }
    return true;
  }

  // The user information before an "@" is kept; at the authority's end the
  // position goes back to its start, past the user information, for the host.
  bool authority(Cursor& at, int c) {
    if (c == '@') {
      // The previous "@" turned out to be part of the user information. In "u@v@h" the first "@"
      // stores "u", and at the second buffer_ becomes "%40v" before it is appended.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first colon splits name from password; the flag outlasts this call, so later
        // colons go into the password.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                       EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
      at.p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      at.state = State::host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host(Cursor& at, int c) {
    // Colons in brackets belong to the address: in "[::1]:80" only the third one ends the host.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("empty host");
      if (!take_host(!special_)) return false;
      at.state = State::port;
    } else if (ends_authority(c)) {
      --at.p;
      if (special_ && buffer_.empty()) return fail("empty host");
      if (!take_host(!special_)) return false;
      at.state = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool port(Cursor& at, int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_authority(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Checked after each digit so that a long run of digits cannot overflow: value is at most
        // 65535 before a multiplication and 655359 after it. Leading zeros pass, "00080" being 80.
        if (value > 65535) return fail("invalid port number");
      }
      if (default_port(url_.scheme) != value) url_.port = static_cast<std::uint16_t>(value);
      buffer_.clear();
    }
    at.state = State::path_start;
    --at.p;
    return true;
  }

  bool file_or_file_slash(Cursor& at, int c) {
    if (at.state == State::file) url_.host = std::string();
    if (c == '/' || c == '\\') {
      at.state = at.state == State::file ? State::file_slash : State::file_host;
    } else {
      at.state = State::path;
      --at.p;
    }
    return true;
  }

  bool file_host(Cursor& at, int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return true;
    }
    --at.p;
    if (windows_drive_letter(buffer_)) {
      at.state = State::path;
    } else if (buffer_.empty()) {
      url_.host = std::string();
      at.state = State::path_start;
    } else {
      if (!take_host(false)) return false;
      if (url_.host == "localhost") url_.host = std::string();
      at.state = State::path_start;
    }
    return true;
  }

  bool path_start(Cursor& at, int c) {
    if (special_) {
      at.state = State::path;
      if (c != '/' && c != '\\') --at.p;
    } else if (!start_query_or_fragment(at, c) && c != kEof) {
      at.state = State::path;
      if (c != '/') --at.p;
    }
    return true;
  }

  // A segment ends at a slash, the query or the fragment; "." and ".." are
  // resolved as they end.
  bool path(Cursor& at, int c) {
    if (c != kEof && c != '/' && !(special_ && c == '\\') && c != '?' && c != '#') {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return true;
    }
    const bool slash = c == '/' || (special_ && c == '\\');
    // Dots that end the path leave an empty segment to keep the trailing slash: "/a/b/.." gives
    // {"a", ""}. When a slash follows, nothing is added, so "/a/b/../c" gives {"a", "c"}.
    if (double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.segments.emplace_back();
    } else if (single_dot(buffer_)) {
      if (!slash) url_.segments.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.segments.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.segments.push_back(std::move(buffer_));
    }
    // Needed after each branch: the dots are still in buffer_, and a moved-from string has
    // unspecified content. Either would run into the next segment or the query.
    buffer_.clear();
    start_query_or_fragment(at, c);
    return true;
  }

  bool opaque_path(Cursor& at, int c) {
    if (!start_query_or_fragment(at, c) && c != kEof) {
      append_encoded(url_.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
    return true;
  }

  bool query(Cursor& at, int c) {
    if (c != '#' && c != kEof) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    *url_.query += percent_encode(buffer_, special_ ? EncodeSet::special_query : EncodeSet::query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = std::string();
      at.state = State::fragment;
    }
    return true;
  }

  bool fragment(int c) {
    if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
    return true;
  }

  // Has to stay above n_, which is computed from it, as members are initialised in declaration
  // order.
  const std::string input_;
  const std::ptrdiff_t n_;
  ParsedUrl url_;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  bool special_ = false;
  std::string error_;
};

}  // namespace

ParseResult parse_url(std::string_view raw) { return UrlParser(raw).run(); }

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
