#pragma once
// Bounds the connections served before they are authenticated: overall, and
// per remote IP address. A connection holds one PreauthPermit from the moment
// the inbound handler starts serving it until it is authenticated or done.
// The limiter never waits. With every permit out, a newcomer is not turned
// away while a connection that has not shown what it is for holds one: the
// oldest of those gives way (those from an address of a trusted device last).
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "transport/address_admission.hpp"

namespace vhb::node {

class PreauthLimiter;

// One admitted unauthenticated connection. Gives its per-address count and
// its global permit back exactly once: on release() or destruction.
class PreauthPermit {
 public:
  PreauthPermit(PreauthPermit&& o) noexcept = default;
  PreauthPermit& operator=(PreauthPermit&& o) noexcept;
  PreauthPermit(const PreauthPermit&) = delete;
  PreauthPermit& operator=(const PreauthPermit&) = delete;
  ~PreauthPermit();

  // Gives the permit back now; later calls do nothing.
  void release();
  // Keeps the permit, but the connection no longer gives way to a newcomer.
  void settle();

  // The address the connection was counted under; none for a remote that is
  // not a socket address.
  const std::optional<boost::asio::ip::address>& ip() const { return ip_; }

 private:
  friend class PreauthLimiter;
  PreauthPermit(std::shared_ptr<PreauthLimiter> limiter, transport::AddressAdmission::Ticket ticket,
                std::optional<boost::asio::ip::address> ip);

  std::shared_ptr<PreauthLimiter> limiter_;  // none once released
  transport::AddressAdmission::Ticket ticket_;
  std::optional<boost::asio::ip::address> ip_;
};

class PreauthLimiter : public std::enable_shared_from_this<PreauthLimiter> {
  struct Private {};

 public:
  using GiveWay = transport::AddressAdmission::GiveWay;

  // `global` permits in all, at most `per_ip` of them for one address.
  static std::shared_ptr<PreauthLimiter> create(std::size_t global, std::size_t per_ip);
  PreauthLimiter(Private, std::size_t global, std::size_t per_ip);
  PreauthLimiter(const PreauthLimiter&) = delete;
  PreauthLimiter& operator=(const PreauthLimiter&) = delete;

  struct Admitted {
    PreauthPermit permit;
    // The give-way of the connection that made room, when one had to; the
    // caller runs it.
    GiveWay displaced;
  };
  // A permit, or none when the connection must be refused. Never waits.
  // The address's count is taken before the global permit, so a refusal by
  // either cap leaves the other as it was. With every permit out, the
  // oldest connection that may still give way does; this one may give way
  // later (until it settles) when it has a `give_way`.
  std::optional<Admitted> admit(const std::optional<boost::asio::ip::address>& ip, GiveWay give_way);
  // admit() for a connection that never gives way; it runs the give-way of
  // the one that made room for it.
  std::optional<PreauthPermit> try_acquire(const std::optional<boost::asio::ip::address>& ip);

  // Asked, once per newcomer that finds every permit out, for the addresses
  // whose connections give way last.
  using Preference = std::function<bool(const boost::asio::ip::address&)>;
  void prefer(std::function<Preference()> snapshot);

  // Gives one count of `ip` back; an address without an entry is left alone.
  void release_ip(const boost::asio::ip::address& ip);

  // Global permits not taken.
  std::size_t available() const;
  // The address's count; 0 when it has no entry.
  std::size_t count_for(const boost::asio::ip::address& ip) const;
  // Whether the address has an entry in the table.
  bool has_entry(const boost::asio::ip::address& ip) const;
  std::size_t per_ip_cap() const { return per_ip_; }

 private:
  friend class PreauthPermit;

  const std::size_t per_ip_;
  // Held only for one admission or release; never while a give-way runs.
  // In the node only the network thread's inbound handlers take and give
  // permits; the limiter's own test drives it from four threads at once.
  mutable std::mutex mutex_;
  std::shared_ptr<transport::AddressAdmission> admission_;  // IPv4 and IPv6 are different keys
  std::function<Preference()> preference_;
};

}  // namespace vhb::node
