// Combining the machine-wide policy with the team policy, and the device allow-list.
#include <algorithm>

#include "codec/text.hpp"
#include "policy/policy.hpp"

namespace vhb::policy {

namespace {

// Keeps no real extension or fingerprint: two disjoint allow-lists stay restrictive.
constexpr std::string_view kNoneAllowed = "(none)";

// Entries of `from` land behind those already in `to`, in their own order. Each push is seen by
// the next search, so a value repeated within `from` is added once, while repeats already in `to`
// stay.
template <class T>
void append_missing(std::vector<T>& to, const std::vector<T>& from) {
  for (const auto& x : from)
    if (std::find(to.begin(), to.end(), x) == to.end()) to.push_back(x);
}

// One empty: the other; both set: the machine's entries the team also lists,
// in the machine's order, or the single entry "(none)".
std::vector<std::string> intersect_allow_lists(std::vector<std::string> machine, std::vector<std::string> team) {
  if (machine.empty()) return team;
  if (team.empty()) return machine;
  std::vector<std::string> out;
  for (auto& m : machine)
    if (std::find(team.begin(), team.end(), m) != team.end()) out.push_back(std::move(m));
  // An empty allow-list means no restriction, so two lists with nothing in common must not come
  // out empty: {"pdf"} and {"png"} give {"(none)"}.
  if (out.empty()) out.emplace_back(kNoneAllowed);
  return out;
}

}  // namespace

// Only leading dots go, so " ..Tar.GZ " becomes "tar.gz". Order and duplicates are kept; merge
// removes duplicates itself where it needs to.
std::vector<std::string> normalize_extension_list(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    std::string_view e = codec::trim_white_space(entry);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty()) continue;
    std::string ext(e);
    for (auto& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(std::move(ext));
  }
  return out;
}

Policy Policy::merge(Policy machine, Policy team) {
  Policy out;
  out.organization = machine.organization ? std::move(machine.organization) : std::move(team.organization);

  out.disabled_capabilities = std::move(machine.disabled_capabilities);
  append_missing(out.disabled_capabilities, team.disabled_capabilities);

  // The smaller limit wins when both are set, and a limit set on one side applies alone. With
  // neither set the result stays unset.
  if (machine.max_file_bytes && team.max_file_bytes) {
    out.max_file_bytes = std::min(*machine.max_file_bytes, *team.max_file_bytes);
  } else {
    out.max_file_bytes = machine.max_file_bytes ? machine.max_file_bytes : team.max_file_bytes;
  }

  // Both lists are normalised before the sort, so ".EXE" and "exe" fall together as one entry.
  // std::unique drops only neighbouring repeats and therefore depends on that sort.
  out.blocked_extensions = normalize_extension_list(machine.blocked_extensions);
  for (auto& e : normalize_extension_list(team.blocked_extensions)) out.blocked_extensions.push_back(std::move(e));
  std::sort(out.blocked_extensions.begin(), out.blocked_extensions.end());
  out.blocked_extensions.erase(std::unique(out.blocked_extensions.begin(), out.blocked_extensions.end()),
                               out.blocked_extensions.end());

  out.allowed_extensions = intersect_allow_lists(normalize_extension_list(machine.allowed_extensions),
                                                 normalize_extension_list(team.allowed_extensions));

  out.clipboard_block = std::move(machine.clipboard_block);
  append_missing(out.clipboard_block, team.clipboard_block);

  // Either side can switch these rules on, and neither can switch off what the other demands.
  out.lan_only = machine.lan_only || team.lan_only;
  out.audit_required = machine.audit_required || team.audit_required;
  out.allowed_fingerprints =
      intersect_allow_lists(std::move(machine.allowed_fingerprints), std::move(team.allowed_fingerprints));
  return out;
}

bool Policy::allows_fingerprint(std::string_view fingerprint) const {
  // No list admits every device, which is why merge leaves "(none)" behind instead of an empty
  // list.
  if (allowed_fingerprints.empty()) return true;
  return std::any_of(allowed_fingerprints.begin(), allowed_fingerprints.end(),
                     [&](const std::string& entry) { return codec::ascii_equal_ignoring_case(entry, fingerprint); });
}

}  // namespace vhb::policy
