/*
 * Decides whether a candidate version text ranks above the current one and, if so, returns the
 * candidate in canonical form. newer_version strips leading "v"s, parses both texts with
 * parse_semver and orders the results with compare_precedence. Numbers stay strings throughout, so
 * none can overflow; comparing them by length works because the parser refuses leading zeros. The
 * functions share no state.
 */
#include "updater/semver.hpp"

#include <algorithm>

namespace vhb::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool is_numeric_identifier(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

// An empty text gives one empty part and "a..b" gives "a", "" and "b", so the callers' checks
// refuse stray dots.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> parts;
  while (true) {
    auto dot = s.find('.');
    parts.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Numbers of any length, without converting them.
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger: "10" beats "9". At equal length the
  // order of the texts is the numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

std::string_view without_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string SemVer::canonical() const {
  std::string out = major + "." + minor + "." + patch;
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build is cut off first, since it may hold a "-": in 1.0.0+a-b that dash must not start a
  // pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = split_dots(text.substr(plus + 1));
    if (!std::all_of(v.build.begin(), v.build.end(), [](const std::string& s) { return is_identifier(s); })) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = split_dots(text.substr(dash + 1));
    for (const auto& id : v.pre_release) {
      // Only an all-digit identifier is barred from a leading zero: "01" fails and "0a" passes. A
      // build may hold "001".
      if (!is_identifier(id) || (is_digits(id) && !is_numeric_identifier(id))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  for (const auto& n : core) {
    if (!is_numeric_identifier(n)) return std::nullopt;
  }
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  for (auto part : {&SemVer::major, &SemVer::minor, &SemVer::patch}) {
    if (int c = compare_numbers(a.*part, b.*part); c != 0) return c;
  }
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // For 1.0.0-alpha against 1.0.0-alpha.1, n is 1, the first identifiers tie, and the shorter list
  // ranks below.
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    int c = 0;
    if (xn && yn) {
      c = compare_numbers(x, y);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c != 0) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::optional<std::string> newer_version(std::string_view current, std::string_view candidate) {
  auto cur = parse_semver(without_v(current));
  auto cand = parse_semver(without_v(candidate));
  if (!cur || !cand) return std::nullopt;
  // An equal rank is not newer, so a candidate that differs only in its build gives nothing.
  if (compare_precedence(*cand, *cur) <= 0) return std::nullopt;
  return cand->canonical();
}

}  // namespace vhb::updater
