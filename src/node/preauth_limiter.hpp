#pragma once
// Bounds the connections served before they are authenticated: overall, and
// per remote IP address. A connection holds one PreauthPermit from the moment
// the inbound handler starts serving it until it is authenticated or done.
// The limiter only counts; it never waits and lets nobody skip a step.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/semaphore.hpp"

namespace vhb::node {

class PreauthLimiter;

// One admitted unauthenticated connection. Gives its per-address count and
// its global permit back exactly once: on release() or destruction.
class PreauthPermit {
 public:
  PreauthPermit(PreauthPermit&& o) noexcept;
  PreauthPermit& operator=(PreauthPermit&& o) noexcept;
  PreauthPermit(const PreauthPermit&) = delete;
  PreauthPermit& operator=(const PreauthPermit&) = delete;
  ~PreauthPermit();

  // Gives the permit back now; later calls do nothing.
  void release();

  // The address the connection was counted under; none for a remote that is
  // not a socket address.
  const std::optional<boost::asio::ip::address>& ip() const { return ip_; }

 private:
  friend class PreauthLimiter;
  PreauthPermit(std::shared_ptr<PreauthLimiter> limiter, rt::Semaphore::Permit permit,
                std::optional<boost::asio::ip::address> ip);

  std::shared_ptr<PreauthLimiter> limiter_;  // none once released
  rt::Semaphore::Permit permit_;
  std::optional<boost::asio::ip::address> ip_;
};

class PreauthLimiter : public std::enable_shared_from_this<PreauthLimiter> {
  struct Private {};

 public:
  // `global` permits in all, at most `per_ip` of them for one address.
  static std::shared_ptr<PreauthLimiter> create(std::size_t global, std::size_t per_ip);
  PreauthLimiter(Private, std::size_t global, std::size_t per_ip);
  PreauthLimiter(const PreauthLimiter&) = delete;
  PreauthLimiter& operator=(const PreauthLimiter&) = delete;

  // A permit, or none when the connection must be refused. Never waits.
  // The address's count is taken before the global permit, so a refusal by
  // either cap leaves the other as it was.
  std::optional<PreauthPermit> try_acquire(const std::optional<boost::asio::ip::address>& ip);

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
  bool take_ip(const boost::asio::ip::address& ip);

  rt::Semaphore global_;
  const std::size_t per_ip_;
  // Held only for one lookup and update; never while taking a global permit.
  // In the node only the network thread's inbound handlers take and give
  // permits; the limiter's own test drives it from four threads at once.
  mutable std::mutex table_mutex_;
  std::map<boost::asio::ip::address, std::size_t> table_;  // every count >= 1
};

}  // namespace vhb::node
