// The responder on Debian's embeddable Avahi (avahi-core): in-process, no
// system daemon. Its poll loop runs on a thread of its own; every Avahi object
// is touched only on that thread or under the poll's lock. Results go to the
// browse stream's queue, which the asynchronous side reads.
//
// Address records are published here rather than by Avahi's own detection,
// with no reverse (PTR) records: two responders on one host (two nodes, or a
// node beside a system responder) would otherwise claim the same reverse
// names and keep renaming each other. The interfaces they follow are handed
// in (discovery's one interface watch); the responder reads none itself.
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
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

#include "discovery/mdns_responder.hpp"
#include "log/log.hpp"
#include "platform/network_interfaces.hpp"

namespace vhb::discovery {

namespace {

// Resolved instances are handed over again this often while they stay
// announced, so that the peer table keeps them. The timer runs only while
// there is one.
constexpr unsigned kRefreshMs = 5000;
// Browse events waiting for the asynchronous side; more are dropped (resolved
// instances come again at the next refresh).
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

struct timeval after_ms(unsigned ms) {
  struct timeval tv{};
  avahi_elapse_time(&tv, ms, 0);
  return tv;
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

  AvahiThreadedPoll* poll = nullptr;
  const AvahiPoll* api = nullptr;
  AvahiServer* server = nullptr;
  bool running = false;

  AvahiSEntryGroup* service_group = nullptr;
  AvahiSEntryGroup* address_group = nullptr;
  std::string host_fqdn;  // without the final dot
  bool detect_addresses = false;
  std::vector<platform::InterfaceAddress> interfaces;  // as follow_interfaces last gave them
  std::set<PublishedAddress> published;
  std::string own_instance;  // not resolved: this node is no peer of its own
  AvahiTimeout* refresh_timer = nullptr;
  bool refresh_armed = false;

  AvahiSServiceBrowser* browser = nullptr;
  std::string browse_type, browse_domain;
  rt::Sender<BrowseEvent> events;
  std::map<ResolutionKey, std::unique_ptr<Resolution>> resolutions;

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

  static void on_refresh(AvahiTimeout* t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    std::set<std::string> names;
    for (const auto& [key, r] : self->resolutions)
      if (r->found) names.insert(r->name);
    for (const auto& name : names) self->post_resolved(name);
    self->refresh_armed = !names.empty();
    if (!self->refresh_armed) {
      self->api->timeout_update(t, nullptr);
      return;
    }
    const auto tv = after_ms(kRefreshMs);
    self->api->timeout_update(t, &tv);
  }

  // On the poll's thread: the refresh runs while some instance is resolved.
  void arm_refresh() {
    if (refresh_armed || refresh_timer == nullptr) return;
    refresh_armed = true;
    const auto tv = after_ms(kRefreshMs);
    api->timeout_update(refresh_timer, &tv);
  }

  // ---- browsing ---------------------------------------------------------------

  // The instance over every interface it was resolved on: the TXT entries of
  // one resolution (they are the same record) and every address, each once.
  void post_resolved(const std::string& name) {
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
    if (any) post(BrowseEvent{BrowseEvent::ServiceResolved{std::move(service)}});
  }

  static void on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char*, const char*, AvahiLookupResultFlags,
                        void* userdata) {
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
    r->resolver = avahi_s_service_resolver_new(server, interface, protocol, name, browse_type.c_str(),
                                               browse_domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                               &Impl::on_resolved, r.get());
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
    const bool still_seen = std::any_of(resolutions.begin(), resolutions.end(),
                                        [&](const auto& kv) { return kv.second->name == name; });
    if (!still_seen) post(BrowseEvent{BrowseEvent::ServiceRemoved{name}});
  }

  static void on_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char* host_name, const AvahiAddress* a,
                          uint16_t, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    Impl* self = r->impl;
    if (event != AVAHI_RESOLVER_FOUND) {
      // Gone or never answered: not handed over again until it resolves anew.
      r->found = false;
      return;
    }
    r->found = true;
    self->arm_refresh();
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
    self->post_resolved(r->name);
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
    if (r->found) r->impl->post_resolved(r->name);
  }

  // ---- life -----------------------------------------------------------------

  void stop() {
    if (poll == nullptr) return;
    if (running) avahi_threaded_poll_stop(poll);
    running = false;
    // The loop has ended: nothing else touches these now.
    for (auto& [key, r] : resolutions) free_resolution(*r);
    resolutions.clear();
    if (browser != nullptr) avahi_s_service_browser_free(browser);
    browser = nullptr;
    if (refresh_timer != nullptr) api->timeout_free(refresh_timer);
    refresh_timer = nullptr;
    // Freeing the groups and the server sends the goodbye packets.
    if (service_group != nullptr) avahi_s_entry_group_free(service_group);
    if (address_group != nullptr) avahi_s_entry_group_free(address_group);
    service_group = address_group = nullptr;
    if (server != nullptr) avahi_server_free(server);
    server = nullptr;
    avahi_threaded_poll_free(poll);
    poll = nullptr;
    events.reset();
  }
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MdnsResponder::~MdnsResponder() = default;

boost::system::result<std::unique_ptr<MdnsResponder>, MdnsError> MdnsResponder::create() {
  static std::once_flag log_once;
  std::call_once(log_once, [] { avahi_set_log_function(&log_from_avahi); });

  auto impl = std::make_unique<Impl>();
  impl->poll = avahi_threaded_poll_new();
  if (impl->poll == nullptr) return MdnsError::create("cannot create the mDNS event loop");
  impl->api = avahi_threaded_poll_get(impl->poll);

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
  impl->server = avahi_server_new(impl->api, &config, &on_server_state, nullptr, &error);
  avahi_server_config_free(&config);
  if (impl->server == nullptr) return MdnsError::create(avahi_text(error));
  // Timeouts must be made before the loop runs: Avahi's poll loop cannot take
  // a new one from another thread while it waits. The refresh waits unarmed.
  impl->refresh_timer = impl->api->timeout_new(impl->api, nullptr, &Impl::on_refresh, impl.get());
  if (avahi_threaded_poll_start(impl->poll) < 0) return MdnsError::create("cannot start the mDNS thread");
  impl->running = true;
  return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

boost::system::result<void, MdnsError> MdnsResponder::register_service(const ServiceDescription& d) {
  Impl& s = *impl_;
  if (s.server == nullptr) return MdnsError::register_service("the responder is shut down");
  avahi_threaded_poll_lock(s.poll);
  struct Unlock {
    AvahiThreadedPoll* p;
    ~Unlock() { avahi_threaded_poll_unlock(p); }
  } unlock{s.poll};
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
  avahi_threaded_poll_lock(s.poll);
  s.interfaces = std::move(interfaces);
  s.sync_addresses();
  avahi_threaded_poll_unlock(s.poll);
}

boost::system::result<BrowseStream, MdnsError> MdnsResponder::browse(std::string_view service_type) {
  Impl& s = *impl_;
  if (s.server == nullptr) return MdnsError::browse("the responder is shut down");
  avahi_threaded_poll_lock(s.poll);
  struct Unlock {
    AvahiThreadedPoll* p;
    ~Unlock() { avahi_threaded_poll_unlock(p); }
  } unlock{s.poll};
  if (s.browser != nullptr) return MdnsError::browse("a browse runs already");
  std::tie(s.browse_type, s.browse_domain) = split_service_type(service_type);
  auto [sender, receiver] = rt::channel<BrowseEvent>(kBrowseQueue);
  s.events = std::move(sender);
  s.browser = avahi_s_service_browser_new(s.server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, s.browse_type.c_str(),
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
