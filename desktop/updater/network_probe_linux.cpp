// The network check on Linux: the system's own tools, asked one question
// each, without a shell, within one time limit for all of them.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codec/text.hpp"
#include "updater/network_probe.hpp"

namespace vhb::updater {

namespace {

using Protocol = ListeningPort::Protocol;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Service definitions a zone pulls in, counted with what they include: a
// bound on the programs one check starts.
constexpr std::size_t kMaxFirewalldServices = 32;
// How deep nftables jumps are followed, and how many rules one port's walk
// through the input chains reads at most (jumps may reach a chain many times).
constexpr int kMaxChainDepth = 16;
// The budget is counted down in chain_decides; once it is used up, nftables_blocks gives no answer
// instead of a partial one.
constexpr std::size_t kMaxRuleSteps = 100'000;
// A ruleset of a few thousand rules in JSON; the other answers are short.
constexpr std::size_t kMaxRulesetBytes = 4 << 20;

// The pieces are views into `text`, so the caller must keep that text alive as long as it uses
// them. A run of white space separates once and yields no empty piece.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    // The last word has no white space after it, so find_first_of gives npos; clamping it to the
    // size ends the loop there.
    const auto end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b". A carriage return stays on its line, and the views point into `text`.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The whole text has to be digits: "80/tcp" stops from_chars before the end and gives none, as do
// a sign, a leading space, an empty text and a value beyond 32 bits.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::string_view protocol_name(Protocol protocol) { return protocol == Protocol::tcp ? "tcp" : "udp"; }

// "47822", "47820-47823" (firewalld) or "47820:47823" (ufw), each end a port.
bool range_holds(std::string_view range, std::uint16_t port) {
  // For "47820-47823" and port 47822, low is 47820 and high 47823, so it holds. A single number is
  // both ends, and an end that is not a number makes the range hold nothing.
  const auto dash = range.find_first_of("-:");
  const auto low = number(range.substr(0, dash));
  const auto high = dash == std::string_view::npos ? low : number(range.substr(dash + 1));
  return low && high && *low <= port && port <= *high;
}

// "47822/tcp", "47820-47823/udp"; ufw also writes "80,443/tcp" and a port
// without a protocol for both.
bool port_entry_holds(std::string_view entry, const ListeningPort& wanted, bool protocol_optional) {
  const auto slash = entry.find('/');
  if (slash == std::string_view::npos) {
    if (!protocol_optional) return false;
  } else if (entry.substr(slash + 1) != protocol_name(wanted.protocol)) {
    return false;
  }
  std::string_view ranges = entry.substr(0, slash);
  // For "80,443/tcp" and TCP port 443, the first round tests "80" and drops it with its comma, the
  // second tests "443" and holds. A range that cannot be read is passed over and the next one is
  // tried.
  while (true) {
    const auto comma = ranges.find(',');
    if (range_holds(ranges.substr(0, comma), wanted.port)) return true;
    if (comma == std::string_view::npos) return false;
    ranges.remove_prefix(comma + 1);
  }
}

bool looks_like_port_entry(std::string_view token) {
  if (token.empty() || !std::isdigit(static_cast<unsigned char>(token.front()))) return false;
  return token.find_first_not_of("0123456789,:-/tcpud") == std::string_view::npos;
}

// The programs of one check: each run gets what is left of the one limit,
// and once that is spent nothing more runs and the check has no answer.
class Tools {
 public:
  // The limit becomes one fixed point in time, so what earlier runs used up is taken from the
  // later ones.
  explicit Tools(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {}

  // The output of a run that ended by itself with exit code 0.
  std::optional<std::string> ask(std::string program, std::vector<std::string> arguments,
                                 std::size_t output_cap = platform::kDefaultProcessOutputCap) {
    if (too_slow_) return std::nullopt;
    // The cast rounds towards zero, so less than one millisecond left already counts as spent, and
    // no program is started with a limit of 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      too_slow_ = true;
      return std::nullopt;
    }
    platform::ProcessCommand command{.program = std::move(program),
                                     .arguments = std::move(arguments),
                                     .time_limit = left,
                                     .output_cap = output_cap};
    auto ran = platform::run_process(command);
    // A timed-out run marks the whole check, not just this answer: later calls return at once and
    // check_network drops whatever it had concluded.
    if (ran && ran->ending == platform::ProcessResult::Ending::timed_out) too_slow_ = true;
    // A cut answer is no answer.
    if (!ran || !ran->succeeded() || ran->out_truncated) return std::nullopt;
    return codec::utf8_lossy(ran->out);
  }
  bool too_slow() const { return too_slow_; }

 private:
  Clock::time_point deadline_;
  bool too_slow_ = false;
};

// --- firewalld ---

bool zone_is_public(std::string_view zone, const FirewalldInfo& info) {
  // A missing or empty target gives an empty view, which equals none of the three texts below, so
  // the zone's name alone decides.
  const auto target = info.find("target");
  const std::string_view drops =
      target == info.end() || target->second.empty() ? std::string_view() : std::string_view(target->second.front());
  return zone == "public" || drops == "DROP" || drops == "REJECT" || drops == "%%REJECT%%";
}

// Whether the ports and protocols of a zone or service admit `wanted`.
bool info_admits(const FirewalldInfo& info, const ListeningPort& wanted) {
  // A protocol listed here admits the wanted port whatever its number, so it is tested before the
  // single ports.
  if (const auto it = info.find("protocols"); it != info.end()) {
    for (const auto& p : it->second)
      if (p == protocol_name(wanted.protocol)) return true;
  }
  if (const auto it = info.find("ports"); it != info.end()) {
    for (const auto& entry : it->second)
      if (port_entry_holds(entry, wanted, false)) return true;
  }
  return false;
}

// The two kinds of empty result differ: none means firewalld is not running and the next firewall
// is asked, while a NetworkHint{} means it runs but could not be read, which ends the search with
// false for both.
std::optional<NetworkHint> ask_firewalld(Tools& tools, const std::string& interface,
                                         const std::vector<ListeningPort>& ports) {
  const auto state = tools.ask("firewall-cmd", {"--state"});
  if (!state || codec::trim_white_space(*state) != "running") return std::nullopt;
  // An interface no zone names is in the default zone.
  auto zone = tools.ask("firewall-cmd", {"--get-zone-of-interface=" + interface});
  if (!zone) zone = tools.ask("firewall-cmd", {"--get-default-zone"});
  // The answer has to be exactly one word, since it becomes the zone's name in the next command's
  // argument.
  if (!zone || words(*zone).size() != 1) return NetworkHint{};
  const std::string name(codec::trim_white_space(*zone));
  const auto described = tools.ask("firewall-cmd", {"--info-zone=" + name});
  if (!described) return NetworkHint{};
  const auto info = read_firewalld_info(*described);
  // The target line is taken as the sign that the description was readable; without it, no ports
  // would be found and every port would look blocked.
  if (!info.contains("target")) return NetworkHint{};

  // The zone's own description is the first entry, so its ports and protocols are tested in the
  // same way as those of its services.
  std::vector<FirewalldInfo> admitting{info};
  const auto& target = info.at("target");
  // A zone with this target admits what no rule names, so nothing is blocked and its services need
  // not be asked for.
  const bool accepts_all = !target.empty() && target.front() == "ACCEPT";
  if (!accepts_all) {
    // The zone's services, and the services they include, each once.
    std::vector<std::string> services;
    if (const auto it = info.find("services"); it != info.end()) services = it->second;
    std::set<std::string> seen;
    // The list grows while it is read, so the loop goes by index; an insert may move the elements
    // and would invalidate iterators. `seen` ends circles: if a includes b and b includes a, the
    // second a is skipped. The bound counts the distinct names tried, including those without an
    // answer.
    for (std::size_t i = 0; i < services.size() && seen.size() < kMaxFirewalldServices; ++i) {
      if (!seen.insert(services[i]).second) continue;
      const auto service = tools.ask("firewall-cmd", {"--info-service=" + services[i]});
      if (!service) continue;  // a service it cannot describe admits nothing known
      auto described_service = read_firewalld_info(*service);
      if (const auto it = described_service.find("includes"); it != described_service.end())
        services.insert(services.end(), it->second.begin(), it->second.end());
      admitting.push_back(std::move(described_service));
    }
  }
  // One port that no entry admits is enough for blocked. With no ports given, any_of is false and
  // nothing is blocked.
  const bool blocked = !accepts_all && std::any_of(ports.begin(), ports.end(), [&](const ListeningPort& port) {
    return std::none_of(admitting.begin(), admitting.end(), [&](const auto& i) { return info_admits(i, port); });
  });
  return NetworkHint{.public_network = zone_is_public(name, info), .firewall_blocked = blocked};
}

// --- ufw ---

enum class Decision : std::uint8_t { none, admit, refuse };

// The views point into the text of the status answer, so a rule must not outlive it.
struct UfwRule {
  bool all_ports = false;  // "Anywhere": a rule by address alone
  std::vector<std::string_view> entries;
  std::string_view interface;  // "on eth0"; empty: every interface
  Decision decision = Decision::none;
};

// The action word splits the line: what stands before it says where the rule applies. "47822/tcp
// on eth0 ALLOW IN Anywhere" gives the entry "47822/tcp", the interface "eth0" and admit; the last
// "Anywhere" comes after the action and does not set all_ports.
std::optional<UfwRule> read_ufw_rule(std::string_view line) {
  const auto tokens = words(line);
  const auto action = std::find_if(tokens.begin(), tokens.end(), [](std::string_view t) {
    return t == "ALLOW" || t == "DENY" || t == "REJECT" || t == "LIMIT";
  });
  if (action == tokens.end()) return std::nullopt;
  // Only incoming rules: "ALLOW IN", or "ALLOW" in the short listing.
  if (action + 1 != tokens.end() && (action[1] == "OUT" || action[1] == "FWD")) return std::nullopt;
  UfwRule rule;
  // LIMIT lets connections in up to a rate, so it counts as admitting.
  rule.decision = *action == "ALLOW" || *action == "LIMIT" ? Decision::admit : Decision::refuse;
  for (auto t = tokens.begin(); t != action; ++t) {
    if (*t == "(v6)") return std::nullopt;  // the default route checked is IPv4's
    // The second test makes sure a word follows "on" before the action. The increment consumes
    // that word, so it is not examined again as a port.
    if (*t == "on" && t + 1 != action) {
      rule.interface = *++t;
    } else if (*t == "Anywhere") {
      rule.all_ports = true;
    } else if (looks_like_port_entry(*t)) {
      rule.entries.push_back(*t);
    }
  }
  // An application profile's name says nothing readable about its ports.
  if (!rule.all_ports && rule.entries.empty()) return std::nullopt;
  return rule;
}

bool ufw_rule_covers(const UfwRule& rule, const ListeningPort& port, std::string_view interface) {
  if (!rule.interface.empty() && rule.interface != interface) return false;
  // When a line has both "Anywhere" and port entries, the entries narrow it, so only a rule
  // without entries covers all ports.
  if (rule.all_ports && rule.entries.empty()) return true;
  return std::any_of(rule.entries.begin(), rule.entries.end(),
                     [&](std::string_view e) { return port_entry_holds(e, port, true); });
}

// --- nftables ---

// A match of a rule against one port of a new IPv4 connection: whether it
// holds, or none when it is of a kind not read here.
using Holds = std::optional<bool>;

// A member's text, or `otherwise` when the object has no such text member.
std::string member_text(const json& object, const char* key, std::string otherwise = {}) {
  if (!object.is_object()) return otherwise;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

// The right side comes as a {"set": [...]} object, a plain array or a single text, and in the
// first two one equal item suffices. A final star matches by prefix: "eth*" holds for "eth0" and
// for "eth1".
bool text_matches(const json& right, std::string_view value) {
  auto one = [&](const json& item) {
    if (!item.is_string()) return false;
    const auto& text = item.get_ref<const std::string&>();
    if (!text.empty() && text.back() == '*')
      return value.starts_with(std::string_view(text).substr(0, text.size() - 1));
    return text == value;
  };
  if (right.is_object() && right.contains("set") && right["set"].is_array())
    return std::any_of(right["set"].begin(), right["set"].end(), one);
  if (right.is_array()) return std::any_of(right.begin(), right.end(), one);
  return one(right);
}

// For {"set": [22, {"range": [47820, 47823]}]} and port 47822, the first item is false and the
// second true, so the set holds. Both ends of a range belong to it.
Holds port_in(const json& right, std::uint16_t port) {
  auto one = [&](const json& item) -> Holds {
    if (item.is_number_unsigned()) return item.get<std::uint64_t>() == port;
    if (item.is_object() && item.contains("range") && item["range"].is_array() && item["range"].size() == 2 &&
        item["range"][0].is_number_unsigned() && item["range"][1].is_number_unsigned())
      return item["range"][0].get<std::uint64_t>() <= port && port <= item["range"][1].get<std::uint64_t>();
    return std::nullopt;
  };
  if (right.is_object() && right.contains("set") && right["set"].is_array()) {
    bool found = false;
    for (const auto& item : right["set"]) {
      const auto held = one(item);
      // One item that cannot be read makes the whole set unknown, even after a hit, so that
      // neither answer is built on a set read in part.
      if (!held) return std::nullopt;
      found = found || *held;
    }
    return found;
  }
  return one(right);
}

// Three results are possible: the match holds, it does not, or it is not understood. rule_decides
// skips the rule on the last two, but they must stay apart here because of negation.
Holds match_holds(const json& match, const ListeningPort& port, std::string_view interface) {
  if (!match.is_object() || !match.contains("left") || !match.contains("right")) return std::nullopt;
  const auto op = member_text(match, "op", "==");
  const bool negated = op == "!=";
  if (op != "==" && op != "in" && !negated) return std::nullopt;
  const json& left = match["left"];
  const json& right = match["right"];
  // Only a known result is turned round for "!="; an unknown one stays unknown, otherwise a match
  // nobody understood would count as met.
  auto result = [&](Holds held) -> Holds {
    if (!held) return std::nullopt;
    return negated ? !*held : *held;
  };
  if (!left.is_object()) return std::nullopt;
  if (const auto payload = left.find("payload"); payload != left.end() && payload->is_object()) {
    const auto protocol = member_text(*payload, "protocol");
    const auto field = member_text(*payload, "field");
    // "th" is the transport header of either protocol, so it is compared for TCP and UDP ports
    // alike.
    if (field == "dport" && (protocol == "th" || protocol == protocol_name(port.protocol)))
      return result(port_in(right, port.port));
    // This does not pass through `result`: "tcp dport != 22" still requires a TCP packet, so for a
    // UDP port it is false even though it is negated.
    if (field == "dport" && (protocol == "tcp" || protocol == "udp")) return false;  // the other protocol's
    if (protocol == "ip" && field == "protocol") return result(text_matches(right, protocol_name(port.protocol)));
    if (protocol == "ip" && (field == "saddr" || field == "daddr"))
      return true;  // the peers' network is not known here
    if (protocol == "ip6") return false;
    return std::nullopt;
  }
  if (const auto meta = left.find("meta"); meta != left.end() && meta->is_object()) {
    const auto key = member_text(*meta, "key");
    if (key == "l4proto") return result(text_matches(right, protocol_name(port.protocol)));
    if (key == "iifname" || key == "iif") return result(text_matches(right, interface));
    if (key == "nfproto") return result(text_matches(right, "ipv4"));
    return std::nullopt;
  }
  // The walk stands for the first packet of a connection. A rule accepting "established" and
  // "related" therefore does not hold, and the walk goes on to the rules that decide about new
  // connections.
  if (const auto ct = left.find("ct"); ct != left.end() && ct->is_object() && member_text(*ct, "key") == "state")
    return result(text_matches(right, "new"));
  return std::nullopt;
}

struct Chain {
  std::string family;
  std::string table;
  std::string hook;
  std::string policy;
  // The pointers lead into the parsed ruleset, which has to stay alive and unchanged while the
  // chains are walked.
  std::vector<const json*> rules;
};
using Chains = std::map<std::string, Chain>;  // by family, table and name

// The same chain name may occur in several tables and families, so all three parts form the key.
// The separator keeps "a" with "bc" apart from "ab" with "c".
std::string chain_key(std::string_view family, std::string_view table, std::string_view name) {
  return fmt::format("{}\n{}\n{}", family, table, name);
}

// One port's way through the chains.
struct Walk {
  // Everything but the budget is borrowed from the caller. The budget is shared by all chains
  // reached from one starting chain, so repeated jumps draw on the same count.
  const Chains& chains;
  const ListeningPort& port;
  std::string_view interface;
  std::size_t steps_left = kMaxRuleSteps;
};

// Declared ahead because the two functions call each other: a chain asks its rules, and a rule
// that jumps asks the target chain.
Decision chain_decides(Walk& walk, const Chain& chain, int depth);

// What one rule does with `port`: none when it does not apply (the chain goes
// on), else the chain's end with this decision (none: no verdict).
std::optional<Decision> rule_decides(Walk& walk, const Chain& chain, const json& rule, int depth) {
  const auto expressions = rule.find("expr");
  if (expressions == rule.end() || !expressions->is_array()) return std::nullopt;
  // Expressions are read from left to right, and a verdict is reached only if each match before it
  // held. With "dport 47822, counter, accept", TCP port 47822 passes the match and the counter and
  // is admitted; port 47823 leaves at the match and the chain goes on.
  for (const auto& e : *expressions) {
    // Each expression is expected as an object with a single member whose key is its kind, which
    // is why only the first member is read below.
    if (!e.is_object() || e.size() != 1) return std::nullopt;
    const std::string& kind = e.begin().key();
    const json& body = e.begin().value();
    if (kind == "match") {
      const auto held = match_holds(body, walk.port, walk.interface);
      if (!held || !*held) return std::nullopt;
    } else if (kind == "accept") {
      return Decision::admit;
    } else if (kind == "drop" || kind == "reject") {
      return Decision::refuse;
    } else if (kind == "return") {
      // This is a filled optional holding `none`, unlike nullopt: the chain ends here without a
      // verdict, and a chain that jumped to it goes on with its next rule.
      return Decision::none;
    } else if ((kind == "jump" || kind == "goto") && body.is_object() && body.contains("target") &&
               body["target"].is_string()) {
      // A target is looked up within the same family and table. The depth test ends circular
      // jumps, which would otherwise recurse until the budget is gone.
      const auto target = walk.chains.find(chain_key(chain.family, chain.table, body["target"].get<std::string>()));
      if (target == walk.chains.end() || depth >= kMaxChainDepth) return std::nullopt;
      const auto decided = chain_decides(walk, target->second, depth + 1);
      // A verdict from the target is final for both kinds. Without one, a jump comes back and the
      // next rule is tried, while a goto does not come back, so this chain ends too.
      if (decided != Decision::none || kind == "goto") return decided;
      return std::nullopt;
    } else if (kind != "counter" && kind != "log") {
      return std::nullopt;  // a statement not read here: the rule is not counted on
    }
  }
  return std::nullopt;
}

// What the rules of `chain` decide for `port`, in their order.
Decision chain_decides(Walk& walk, const Chain& chain, int depth) {
  for (const json* rule : chain.rules) {
    // An exhausted budget also yields `none`, so the caller has to look at steps_left to tell it
    // from a chain without a verdict.
    if (walk.steps_left == 0) return Decision::none;
    --walk.steps_left;
    if (const auto decided = rule_decides(walk, chain, *rule, depth)) return *decided;
  }
  return Decision::none;
}

}  // namespace

// From "public (active)" followed by the indented lines "target: default" and "ports: 47822/tcp
// 80/tcp", the name is skipped, "target" gets one value and "ports" two.
FirewalldInfo read_firewalld_info(std::string_view text) {
  FirewalldInfo info;
  bool named = false;
  for (std::string_view line : lines(text)) {
    if (codec::trim_white_space(line).empty()) continue;
    // The untrimmed line is tested, as the indent is what tells a property from a name. front()
    // needs a character, which the skip of blank lines above ensures.
    const bool indented = line.front() == ' ' || line.front() == '\t';
    if (!indented) {
      if (named) break;  // the next zone or service
      named = true;
      continue;
    }
    const auto colon = line.find(':');
    if (!named || colon == std::string_view::npos) continue;  // a rich rule's line, or noise
    const std::string key(codec::trim_white_space(line.substr(0, colon)));
    // The key is created even if no value follows, so "services:" gives an empty list rather than
    // a missing entry; readers check both cases. A key that occurs again adds to its list.
    auto& values = info[key];
    for (auto w : words(line.substr(colon + 1))) values.emplace_back(w);
  }
  return info;
}

std::optional<std::string> read_default_route_interface(std::string_view ip_json) {
  // With exceptions turned off, a text that is not JSON gives a discarded value, which is no
  // array, so it ends as none.
  const auto routes = json::parse(ip_json, nullptr, false);
  if (!routes.is_array()) return std::nullopt;
  std::optional<std::string> best;
  std::uint64_t best_metric = 0;
  for (const auto& route : routes) {
    if (!route.is_object() || !route.contains("dev") || !route["dev"].is_string()) continue;
    if (member_text(route, "dst") != "default") continue;
    const auto metric = route.contains("metric") && route["metric"].is_number_unsigned()
                            ? route["metric"].get<std::uint64_t>()
                            : std::uint64_t{0};
    const auto& dev = route["dev"].get_ref<const std::string&>();
    if (dev.empty()) continue;
    // With eth0 at metric 100 and wlan0 at 600, eth0 is kept; a route without a metric counts as 0
    // and beats both. On a tie the first one listed stays.
    if (!best || metric < best_metric) {
      best = dev;
      best_metric = metric;
    }
  }
  return best;
}

std::optional<bool> ufw_blocks(std::string_view status, const std::vector<ListeningPort>& ports,
                               std::string_view interface) {
  bool active = false;
  std::optional<Decision> fallback;
  std::vector<UfwRule> rules;
  bool in_rules = false;
  for (std::string_view line : lines(status)) {
    const auto text = codec::trim_white_space(line);
    if (text.starts_with("Status:")) active = codec::trim_white_space(text.substr(7)) == "active";
    if (text.starts_with("Default:")) {
      const auto incoming = text.find("(incoming)");
      if (incoming != std::string_view::npos) {
        // In "Default: deny (incoming), allow (outgoing)" the text between the label and
        // "(incoming)" is " deny ", so the policy is to refuse. A word other than "allow" refuses
        // as well.
        const auto before = words(text.substr(8, incoming - 8));
        if (!before.empty()) fallback = before.back() == "allow" ? Decision::admit : Decision::refuse;
      }
    }
    // The dashed line under the column titles starts the rules, so the titles and the settings
    // above are not read as rules.
    if (text.starts_with("--")) {
      in_rules = true;
      continue;
    }
    if (in_rules) {
      // Lines that give no rule are left out altogether, so they cannot become the first match for
      // a port.
      if (auto rule = read_ufw_rule(text)) rules.push_back(std::move(*rule));
    }
  }
  // None, unlike false, tells check_network to go on to nftables.
  if (!active) return std::nullopt;
  // The short listing does not say the default: ufw's own is to deny.
  const Decision otherwise = fallback.value_or(Decision::refuse);
  return std::any_of(ports.begin(), ports.end(), [&](const ListeningPort& port) {
    // The order of the listing decides: with "47822/tcp DENY IN" before "Anywhere ALLOW IN", TCP
    // port 47822 is refused by the first rule and the second is not consulted.
    const auto first =
        std::find_if(rules.begin(), rules.end(), [&](const UfwRule& r) { return ufw_rule_covers(r, port, interface); });
    return (first == rules.end() ? otherwise : first->decision) != Decision::admit;
  });
}

std::optional<bool> nftables_blocks(std::string_view ruleset_json, const std::vector<ListeningPort>& ports,
                                    std::string_view interface) {
  const auto parsed = json::parse(ruleset_json, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("nftables") || !parsed["nftables"].is_array()) return std::nullopt;
  Chains chains;
  for (const auto& item : parsed["nftables"]) {
    if (!item.is_object()) continue;
    const auto chain = item.find("chain");
    const auto rule = item.find("rule");
    const bool is_chain = chain != item.end() && chain->is_object();
    if (!is_chain && (rule == item.end() || !rule->is_object())) continue;
    const json& entry = is_chain ? *chain : *rule;
    const auto family = member_text(entry, "family");
    const auto table = member_text(entry, "table");
    // Whichever comes first, the chain or one of its rules, creates the entry and the other
    // completes it, so the order of the objects does not matter.
    auto& c = chains[chain_key(family, table, member_text(entry, is_chain ? "name" : "chain"))];
    c.family = family;
    c.table = table;
    if (is_chain) {
      // A chain without a hook gets an empty text here; it is not a starting point below and is
      // reached only by jumps.
      c.hook = member_text(entry, "hook");
      c.policy = member_text(entry, "policy");
    } else {
      c.rules.push_back(&entry);
    }
  }
  // Every input chain of IPv4's families sees the connection; one that drops
  // by policy makes this a firewall to ask.
  bool dropping = false;
  bool blocked = false;
  // Each input chain is judged on its own and the results are combined: a port accepted in one is
  // still blocked if another refuses it.
  for (const auto& [key, chain] : chains) {
    if (chain.hook != "input" || (chain.family != "ip" && chain.family != "inet")) continue;
    dropping = dropping || chain.policy == "drop";
    for (const auto& port : ports) {
      // A new walk, and so a full budget, for each pair of chain and port.
      Walk walk{chains, port, interface};
      auto decided = chain_decides(walk, chain, 0);
      if (walk.steps_left == 0) return std::nullopt;  // too tangled to read
      // Without a verdict from the rules the chain's policy applies; a missing policy text counts
      // as accepting.
      if (decided == Decision::none) decided = chain.policy == "drop" ? Decision::refuse : Decision::admit;
      blocked = blocked || decided != Decision::admit;
    }
  }
  // Refusals by single rules are dropped here if no chain had the policy "drop"; such a ruleset
  // gives none, not true.
  if (!dropping) return std::nullopt;
  return blocked;
}

NetworkHint check_network(const std::vector<ListeningPort>& ports, std::chrono::milliseconds limit) {
  Tools tools(limit);
  // The early returns all leave this lambda, so each of them still passes the time check at the
  // end.
  const auto answer = [&]() -> NetworkHint {
    const auto routes = tools.ask("ip", {"-j", "-4", "route", "show", "default"});
    if (!routes) return {};
    const auto interface = read_default_route_interface(*routes);
    if (!interface) return {};
    if (auto firewalld = ask_firewalld(tools, *interface, ports)) return *firewalld;
    if (const auto status = tools.ask("ufw", {"status", "verbose"})) {
      // Only firewalld has zones to judge the network by, so the answers of ufw and nftables leave
      // public_network false.
      if (const auto blocked = ufw_blocks(*status, ports, *interface)) return {.firewall_blocked = *blocked};
    }
    if (const auto ruleset = tools.ask("nft", {"-j", "list", "ruleset"}, kMaxRulesetBytes)) {
      if (const auto blocked = nftables_blocks(*ruleset, ports, *interface)) return {.firewall_blocked = *blocked};
    }
    return {};
  }();
  // A run cut off by the limit looks to the steps above like a firewall that is not there, and
  // they would move on to another; the flag discards an answer reached that way.
  return tools.too_slow() ? NetworkHint{} : answer;
}

}  // namespace vhb::updater
