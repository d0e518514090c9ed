#pragma once
// The mDNS/DNS-SD responder and browser that discovery uses: create it,
// describe and register a service, browse a service type, shut it down. It
// runs on a thread of its own, which sleeps while nothing changes, and hands
// browse events to asynchronous tasks through a queue; nothing waits on it.
//
// The responder answers on the interfaces of the network namespace of the
// thread that creates it.
#include <boost/asio/ip/address.hpp>
#include <boost/system/result.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "discovery/mdns_error.hpp"
#include "discovery/mdns_service.hpp"
#include "platform/network_interfaces.hpp"
#include "rt/mpsc.hpp"

namespace vhb::discovery {

struct ResolvedService {
  std::string instance_name;
  std::vector<TxtEntry> txt;  // in the order of the TXT record
  std::vector<boost::asio::ip::address> addresses;
  bool operator==(const ResolvedService&) const = default;
};

struct BrowseEvent {
  struct ServiceFound {
    std::string instance_name;
  };
  struct ServiceRemoved {
    std::string instance_name;
  };
  struct ServiceResolved {
    ResolvedService service;
  };
  struct SearchStopped {};
  std::variant<ServiceFound, ServiceRemoved, ServiceResolved, SearchStopped> value;
};

// Ends when the responder is shut down or browsing fails.
using BrowseStream = rt::Receiver<BrowseEvent>;

// A checked service description.
class ServiceDescription {
 public:
  // Refuses a TXT key that is empty, not printable ASCII or contains "=", and
  // an entry ("key=value") longer than 255 bytes.
  static boost::system::result<ServiceDescription, MdnsError> make(std::string service_type, std::string instance_name,
                                                                   std::string host_name,
                                                                   std::vector<boost::asio::ip::address> addresses,
                                                                   std::uint16_t port,
                                                                   std::unordered_map<std::string, std::string> txt,
                                                                   bool detect_addresses);

  const std::string& service_type() const { return service_type_; }
  const std::string& instance_name() const { return instance_name_; }
  const std::string& host_name() const { return host_name_; }
  const std::vector<boost::asio::ip::address>& addresses() const { return addresses_; }
  std::uint16_t port() const { return port_; }
  const std::unordered_map<std::string, std::string>& txt() const { return txt_; }
  bool detect_addresses() const { return detect_addresses_; }

 private:
  ServiceDescription() = default;
  std::string service_type_, instance_name_, host_name_;
  std::vector<boost::asio::ip::address> addresses_;
  std::uint16_t port_ = 0;
  std::unordered_map<std::string, std::string> txt_;
  bool detect_addresses_ = false;
};

// The entries of a TXT record's data (length-prefixed strings), in order.
std::vector<TxtEntry> parse_txt_rdata(std::span<const std::uint8_t> rdata);

class MdnsResponder {
 public:
  // A responder on UDP port 5353, with its thread running.
  static boost::system::result<std::unique_ptr<MdnsResponder>, MdnsError> create();
  ~MdnsResponder();
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;

  // Answers for the service and announces it. With address detection on, the
  // host name's address records follow the interfaces that follow_interfaces
  // hands in, as they come and go.
  boost::system::result<void, MdnsError> register_service(const ServiceDescription& description);
  // The machine's interfaces now (the newest reading replaces the one before);
  // nothing once the responder is shut down. Handed to the responder's
  // thread without waiting for it.
  void follow_interfaces(std::vector<platform::InterfaceAddress> interfaces);
  // Browses one service type; resolved instances come with their TXT entries
  // and their IPv4 addresses, again whenever they change (not while they
  // stay as they are). The own registered instance is not resolved.
  boost::system::result<BrowseStream, MdnsError> browse(std::string_view service_type);
  // Every instance resolved now, as last handed over; from any thread.
  std::vector<ResolvedService> resolved() const;
  // Stops the thread and withdraws what was registered; the browse stream ends.
  boost::system::result<void, MdnsError> shutdown();

  struct Impl;

 private:
  explicit MdnsResponder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vhb::discovery
