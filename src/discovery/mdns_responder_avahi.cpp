// The responder on Debian's embeddable Avahi (avahi-core): in-process, no
// system daemon. It runs on an MdnsLoop, a thread of its own that wakes only
// for packets, due timers and work handed in; every Avahi object is touched
// only on that thread or while the loop is held. Changes go to the browse
// stream's queue, which the asynchronous side reads; what is resolved at a
// moment is kept apart too, for the discovery service to renew its sightings
// at its own pace without a timer here.
//
// Address records are published here rather than by Avahi's own detection,
// with no reverse (PTR) records: two responders on one host (two nodes, or a
// node beside a system responder) would otherwise claim the same reverse
// names and keep renaming each other. The interfaces they follow are handed
// in (discovery's one interface watch); the responder reads none itself.
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "discovery/mdns_loop.hpp"
#include "discovery/mdns_responder.hpp"
#include "log/log.hpp"
#include "platform/network_interfaces.hpp"

namespace vhb::discovery {

namespace {

// Browse events waiting for the asynchronous side; more are dropped (what is
// resolved is still read by the discovery service's renewal).
constexpr std::size_t kBrowseQueue = 256;

std::string avahi_text(int error) { return avahi_strerror(error); }

void log_from_avahi(AvahiLogLevel level, const char* text) {
  if (level <= AVAHI_LOG_WARN) {
    VHB_LOG_DEBUG("vhb_discovery", "mdns responder warning", log::field("message", std::string_view(text)));
  } else {
    VHB_LOG_DEBUG("vhb_discovery", "mdns responder", log::field("message", std::string_view(text)));
  }
}

// "_vhb._udp.local." -> ("_vhb._udp", "local").
std::pair<std::string, std::string> split_service_type(std::string_view type) {
  if (!type.empty() && type.back() == '.') type.remove_suffix(1);
  std::size_t dot = type.find('.');
  if (dot != std::string_view::npos) dot = type.find('.', dot + 1);
  if (dot == std::string_view::npos) return {std::string(type), "local"};
  return {std::string(type.substr(0, dot)), std::string(type.substr(dot + 1))};
}

std::string without_final_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

boost::asio::ip::address from_avahi(const AvahiAddress& a) {
  if (a.proto == AVAHI_PROTO_INET) {
    std::array<unsigned char, 4> b{};
    std::memcpy(b.data(), &a.data.ipv4.address, 4);
    return boost::asio::ip::address_v4(b);
  }
  std::array<unsigned char, 16> b{};
  std::memcpy(b.data(), a.data.ipv6.address, 16);
  return boost::asio::ip::address_v6(b);
}

// One address record this responder publishes: interface index, family, bytes.
using PublishedAddress = std::tuple<unsigned, bool, std::array<std::uint8_t, 16>>;

}  // namespace

namespace {
void on_server_state(AvahiServer*, AvahiServerState state, void*) {
  if (state == AVAHI_SERVER_FAILURE) VHB_LOG_DEBUG("vhb_discovery", "mdns responder failed");
}
}  // namespace

// The TXT entries of an Avahi string list, in the record's order (the list
// holds them last first).
std::vector<TxtEntry> txt_entries_from_avahi(const AvahiStringList* list) {
  std::vector<TxtEntry> out;
  for (const AvahiStringList* l = list; l != nullptr; l = l->next) {
    std::string_view entry(reinterpret_cast<const char*>(l->text), l->size);
    TxtEntry e;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      e.key = std::string(entry);
    } else {
      e.key = std::string(entry.substr(0, eq));
      e.value = std::string(entry.substr(eq + 1));
    }
    out.push_back(std::move(e));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<TxtEntry> parse_txt_rdata(std::span<const std::uint8_t> rdata) {
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(rdata.data(), rdata.size(), &list) < 0) return {};
  auto out = txt_entries_from_avahi(list);
  avahi_string_list_free(list);
  return out;
}

struct MdnsResponder::Impl {
  // One instance as seen on one interface and protocol.
  struct Resolution {
    Impl* impl = nullptr;
    std::string name;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    AvahiSServiceResolver* resolver = nullptr;
    AvahiSRecordBrowser* host_records = nullptr;  // the A records of the instance's host
    std::string host;
    bool found = false;
    std::vector<TxtEntry> txt;
    std::optional<boost::asio::ip::address> resolved_address;
    std::vector<boost::asio::ip::address> host_addresses;
  };
  using ResolutionKey = std::tuple<std::string, AvahiIfIndex, AvahiProtocol>;

  std::unique_ptr<MdnsLoop> loop;
  AvahiServer* server = nullptr;

  AvahiSEntryGroup* service_group = nullptr;
  AvahiSEntryGroup* address_group = nullptr;
  std::string host_fqdn;  // without the final dot
  bool detect_addresses = false;
  std::vector<platform::InterfaceAddress> interfaces;  // as follow_interfaces last gave them
  std::set<PublishedAddress> published;
  std::string own_instance;  // not resolved: this node is no peer of its own

  AvahiSServiceBrowser* browser = nullptr;
  std::string browse_type, browse_domain;
  rt::Sender<BrowseEvent> events;
  std::map<ResolutionKey, std::unique_ptr<Resolution>> resolutions;
  // Every instance as last handed over, by name; read from other threads.
  mutable std::mutex resolved_mutex;
  std::map<std::string, ResolvedService> resolved;

  ~Impl() { stop(); }

  void post(BrowseEvent event) {
    if (!events.valid()) return;
    (void)events.offer(std::move(event));
  }

  // ---- address records ------------------------------------------------------

  // What the automatic detection would announce: every preferred address of
  // the up, multicast, non-loopback, non-point-to-point interfaces.
  std::set<PublishedAddress> wanted_addresses() const {
    std::set<PublishedAddress> out;
    for (const auto& i : interfaces) {
      if (!i.up || i.loopback || !i.multicast || i.point_to_point || i.index == 0) continue;
      out.emplace(i.index, i.address.is_v4(), i.address.bytes);
    }
    return out;
  }

  void sync_addresses() {
    if (!detect_addresses || address_group == nullptr) return;
    auto wanted = wanted_addresses();
    if (wanted == published) return;
    avahi_s_entry_group_reset(address_group);
    published.clear();
    for (const auto& [index, v4, bytes] : wanted) {
      AvahiAddress a{};
      a.proto = v4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6;
      if (v4) {
        std::memcpy(&a.data.ipv4.address, bytes.data(), 4);
      } else {
        std::memcpy(a.data.ipv6.address, bytes.data(), 16);
      }
      const int r = avahi_server_add_address(server, address_group, static_cast<AvahiIfIndex>(index),
                                             AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE, host_fqdn.c_str(), &a);
      if (r < 0) {
        VHB_LOG_DEBUG("vhb_discovery", "mdns address not published", log::field("error", avahi_text(r)));
        continue;
      }
      published.emplace(index, v4, bytes);
    }
    if (!published.empty()) {
      if (const int r = avahi_s_entry_group_commit(address_group); r < 0)
        VHB_LOG_DEBUG("vhb_discovery", "mdns addresses not committed", log::field("error", avahi_text(r)));
    }
  }

  static void on_group(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
      VHB_LOG_DEBUG("vhb_discovery", "mdns registration conflict",
                    log::field("state", state == AVAHI_ENTRY_GROUP_COLLISION ? "collision" : "failure"));
  }

  // ---- browsing ---------------------------------------------------------------

  // The instance over every interface it was resolved on: the TXT entries of
  // one resolution (they are the same record) and every address, each once;
  // handed over when it differs from what was handed over last. An instance
  // resolved nowhere any more leaves the resolved set.
  void publish(const std::string& name) {
    ResolvedService service;
    service.instance_name = name;
    bool any = false;
    for (const auto& [key, r] : resolutions) {
      if (r->name != name || !r->found) continue;
      if (!any) service.txt = r->txt;
      any = true;
      auto add = [&](const boost::asio::ip::address& a) {
        if (std::find(service.addresses.begin(), service.addresses.end(), a) == service.addresses.end())
          service.addresses.push_back(a);
      };
      if (r->resolved_address) add(*r->resolved_address);
      for (const auto& a : r->host_addresses) add(a);
    }
    {
      std::lock_guard lock(resolved_mutex);
      auto it = resolved.find(name);
      if (!any) {
        if (it != resolved.end()) resolved.erase(it);
        return;
      }
      if (it != resolved.end() && it->second == service) return;
      resolved.insert_or_assign(name, service);
    }
    post(BrowseEvent{BrowseEvent::ServiceResolved{std::move(service)}});
  }

  static void on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: self->add_resolution(interface, protocol, name); break;
      case AVAHI_BROWSER_REMOVE: self->remove_resolution(interface, protocol, name); break;
      case AVAHI_BROWSER_FAILURE:
        self->post(BrowseEvent{BrowseEvent::SearchStopped{}});
        self->events.reset();
        break;
      default: break;
    }
  }

  void add_resolution(AvahiIfIndex interface, AvahiProtocol protocol, const char* name) {
    if (name == own_instance) return;
    ResolutionKey key{name, interface, protocol};
    if (resolutions.contains(key)) return;
    auto r = std::make_unique<Resolution>();
    r->impl = this;
    r->name = name;
    r->interface = interface;
    r->protocol = protocol;
    // IPv4 addresses only: discovery makes no sighting of an IPv6 one.
    r->resolver =
        avahi_s_service_resolver_new(server, interface, protocol, name, browse_type.c_str(), browse_domain.c_str(),
                                     AVAHI_PROTO_INET, AvahiLookupFlags(0), &Impl::on_resolved, r.get());
    if (r->resolver == nullptr) return;
    resolutions.emplace(std::move(key), std::move(r));
    post(BrowseEvent{BrowseEvent::ServiceFound{name}});
  }

  static void free_resolution(Resolution& r) {
    if (r.host_records != nullptr) avahi_s_record_browser_free(r.host_records);
    if (r.resolver != nullptr) avahi_s_service_resolver_free(r.resolver);
    r.host_records = nullptr;
    r.resolver = nullptr;
  }

  void remove_resolution(AvahiIfIndex interface, AvahiProtocol protocol, const char* name) {
    auto it = resolutions.find(ResolutionKey{name, interface, protocol});
    if (it == resolutions.end()) return;
    free_resolution(*it->second);
    resolutions.erase(it);
    const std::string gone = name;  // `name` may be the erased resolution's own
    const bool still_seen =
        std::any_of(resolutions.begin(), resolutions.end(), [&](const auto& kv) { return kv.second->name == gone; });
    publish(gone);
    if (!still_seen) post(BrowseEvent{BrowseEvent::ServiceRemoved{gone}});
  }

  static void on_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                          const char*, const char*, const char* host_name, const AvahiAddress* a, uint16_t,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    Impl* self = r->impl;
    if (event != AVAHI_RESOLVER_FOUND) {
      // Gone or never answered: not counted again until it resolves anew.
      r->found = false;
      self->publish(r->name);
      return;
    }
    r->found = true;
    r->txt = txt_entries_from_avahi(txt);
    r->resolved_address.reset();
    if (a != nullptr) r->resolved_address = from_avahi(*a);
    const std::string host = host_name != nullptr ? host_name : "";
    if (host != r->host) {
      r->host = host;
      r->host_addresses.clear();
      if (r->host_records != nullptr) avahi_s_record_browser_free(r->host_records);
      r->host_records = nullptr;
      if (!host.empty()) {
        AvahiKey* key = avahi_key_new(host.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A);
        if (key != nullptr) {
          r->host_records = avahi_s_record_browser_new(self->server, r->interface, r->protocol, key,
                                                       AVAHI_LOOKUP_USE_MULTICAST, &Impl::on_host_record, r);
          avahi_key_unref(key);
        }
      }
    }
    self->publish(r->name);
  }

  static void on_host_record(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                             AvahiRecord* record, AvahiLookupResultFlags, void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    if (record == nullptr || record->key->type != AVAHI_DNS_TYPE_A) return;
    std::array<unsigned char, 4> b{};
    std::memcpy(b.data(), &record->data.a.address.address, 4);
    const boost::asio::ip::address address = boost::asio::ip::address_v4(b);
    auto& list = r->host_addresses;
    const auto at = std::find(list.begin(), list.end(), address);
    if (event == AVAHI_BROWSER_NEW && at == list.end()) {
      list.push_back(address);
    } else if (event == AVAHI_BROWSER_REMOVE && at != list.end()) {
      list.erase(at);
    } else {
      return;
    }
    if (r->found) r->impl->publish(r->name);
  }

  // ---- life -----------------------------------------------------------------

  void stop() {
    if (loop == nullptr) return;
    loop->stop();
    // The loop has ended: nothing else touches these now.
    for (auto& [key, r] : resolutions) free_resolution(*r);
    resolutions.clear();
    {
      std::lock_guard lock(resolved_mutex);
      resolved.clear();
    }
    if (browser != nullptr) avahi_s_service_browser_free(browser);
    browser = nullptr;
    // Freeing the groups and the server sends the goodbye packets.
    if (service_group != nullptr) avahi_s_entry_group_free(service_group);
    if (address_group != nullptr) avahi_s_entry_group_free(address_group);
    service_group = address_group = nullptr;
    if (server != nullptr) avahi_server_free(server);
    server = nullptr;
    loop.reset();
    events.reset();
  }
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MdnsResponder::~MdnsResponder() = default;

boost::system::result<std::unique_ptr<MdnsResponder>, MdnsError> MdnsResponder::create() {
  static std::once_flag log_once;
  std::call_once(log_once, [] { avahi_set_log_function(&log_from_avahi); });

  auto impl = std::make_unique<Impl>();
  impl->loop = MdnsLoop::create();
  if (impl->loop == nullptr) return MdnsError::create("cannot create the mDNS event loop");

  AvahiServerConfig config;
  avahi_server_config_init(&config);
  config.use_ipv4 = 1;
  config.use_ipv6 = 1;
  config.publish_hinfo = 0;
  config.publish_addresses = 0;  // published by this responder, without reverse records
  config.publish_workstation = 0;
  config.publish_domain = 0;
  config.publish_aaaa_on_ipv4 = 0;
  config.publish_a_on_ipv6 = 0;
  config.enable_wide_area = 0;
  config.enable_reflector = 0;
  config.disallow_other_stacks = 0;  // share port 5353 with other responders
  config.add_service_cookie = 0;
  int error = 0;
  impl->server = avahi_server_new(impl->loop->api(), &config, &on_server_state, nullptr, &error);
  avahi_server_config_free(&config);
  if (impl->server == nullptr) return MdnsError::create(avahi_text(error));
  if (!impl->loop->start()) return MdnsError::create("cannot start the mDNS thread");
  return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

boost::system::result<void, MdnsError> MdnsResponder::register_service(const ServiceDescription& d) {
  Impl& s = *impl_;
  if (s.server == nullptr) return MdnsError::register_service("the responder is shut down");
  MdnsLoop::Hold hold(*s.loop);
  if (s.service_group != nullptr) return MdnsError::register_service("a service is registered already");

  const auto [type, domain] = split_service_type(d.service_type());
  s.host_fqdn = without_final_dot(d.host_name());
  s.own_instance = d.instance_name();
  AvahiStringList* txt = nullptr;
  for (const auto& [key, value] : d.txt())
    txt = avahi_string_list_add_pair_arbitrary(txt, key.c_str(), reinterpret_cast<const uint8_t*>(value.data()),
                                               value.size());
  s.service_group = avahi_s_entry_group_new(s.server, &Impl::on_group, &s);
  if (s.service_group == nullptr) {
    avahi_string_list_free(txt);
    return MdnsError::register_service(avahi_text(avahi_server_errno(s.server)));
  }
  int r = avahi_server_add_service_strlst(s.server, s.service_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                          AVAHI_PUBLISH_NO_COOKIE, d.instance_name().c_str(), type.c_str(),
                                          domain.c_str(), s.host_fqdn.c_str(), d.port(), txt);
  avahi_string_list_free(txt);
  if (r < 0) return MdnsError::register_service(avahi_text(r));
  // Fixed addresses, when the description has any, are published once.
  for (const auto& address : d.addresses()) {
    AvahiAddress a{};
    if (address.is_v4()) {
      a.proto = AVAHI_PROTO_INET;
      const auto b = address.to_v4().to_bytes();
      std::memcpy(&a.data.ipv4.address, b.data(), 4);
    } else {
      a.proto = AVAHI_PROTO_INET6;
      const auto b = address.to_v6().to_bytes();
      std::memcpy(a.data.ipv6.address, b.data(), 16);
    }
    r = avahi_server_add_address(s.server, s.service_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                 AVAHI_PUBLISH_NO_REVERSE, s.host_fqdn.c_str(), &a);
    if (r < 0) return MdnsError::register_service(avahi_text(r));
  }
  if (r = avahi_s_entry_group_commit(s.service_group); r < 0) return MdnsError::register_service(avahi_text(r));

  if (d.detect_addresses()) {
    s.detect_addresses = true;
    s.address_group = avahi_s_entry_group_new(s.server, &Impl::on_group, &s);
    if (s.address_group == nullptr) return MdnsError::register_service(avahi_text(avahi_server_errno(s.server)));
    s.sync_addresses();
  }
  return {};
}

void MdnsResponder::follow_interfaces(std::vector<platform::InterfaceAddress> interfaces) {
  Impl& s = *impl_;
  if (s.server == nullptr) return;
  // Handed over, not waited for: the loop takes it in its next round (a job
  // never runs once the loop has stopped, so `s` is still there).
  s.loop->post([&s, interfaces = std::move(interfaces)]() mutable {
    s.interfaces = std::move(interfaces);
    s.sync_addresses();
  });
}

std::vector<ResolvedService> MdnsResponder::resolved() const {
  const Impl& s = *impl_;
  std::lock_guard lock(s.resolved_mutex);
  std::vector<ResolvedService> out;
  out.reserve(s.resolved.size());
  for (const auto& [name, service] : s.resolved) out.push_back(service);
  return out;
}

boost::system::result<BrowseStream, MdnsError> MdnsResponder::browse(std::string_view service_type) {
  Impl& s = *impl_;
  if (s.server == nullptr) return MdnsError::browse("the responder is shut down");
  MdnsLoop::Hold hold(*s.loop);
  if (s.browser != nullptr) return MdnsError::browse("a browse runs already");
  std::tie(s.browse_type, s.browse_domain) = split_service_type(service_type);
  auto [sender, receiver] = rt::channel<BrowseEvent>(kBrowseQueue);
  s.events = std::move(sender);
  // Over IPv4 multicast alone: only IPv4 addresses make sightings, and
  // browsing over IPv6 as well resolved every instance twice, each
  // resolution with queries of its own that every node of the LAN hears.
  // The service itself is still announced and answered over both.
  s.browser = avahi_s_service_browser_new(s.server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, s.browse_type.c_str(),
                                          s.browse_domain.c_str(), AvahiLookupFlags(0), &Impl::on_browse, &s);
  if (s.browser == nullptr) {
    s.events.reset();
    return MdnsError::browse(avahi_text(avahi_server_errno(s.server)));
  }
  return std::move(receiver);
}

boost::system::result<void, MdnsError> MdnsResponder::shutdown() {
  impl_->stop();
  return {};
}

}  // namespace vhb::discovery
