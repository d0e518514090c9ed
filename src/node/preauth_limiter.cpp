#include "node/preauth_limiter.hpp"

namespace vhb::node {

PreauthPermit::PreauthPermit(std::shared_ptr<PreauthLimiter> limiter, rt::Semaphore::Permit permit,
                             std::optional<boost::asio::ip::address> ip)
    : limiter_(std::move(limiter)), permit_(std::move(permit)), ip_(std::move(ip)) {}

PreauthPermit::PreauthPermit(PreauthPermit&& o) noexcept
    : limiter_(std::move(o.limiter_)), permit_(std::move(o.permit_)), ip_(o.ip_) {}

PreauthPermit& PreauthPermit::operator=(PreauthPermit&& o) noexcept {
  if (this != &o) {
    release();
    limiter_ = std::move(o.limiter_);
    permit_ = std::move(o.permit_);
    ip_ = o.ip_;
  }
  return *this;
}

PreauthPermit::~PreauthPermit() { release(); }

void PreauthPermit::release() {
  if (!limiter_) return;
  // The address's count first, then the global permit: a connection admitted
  // in between never sees a table count above the permits really out.
  if (ip_) limiter_->release_ip(*ip_);
  permit_.release();
  limiter_.reset();
}

std::shared_ptr<PreauthLimiter> PreauthLimiter::create(std::size_t global, std::size_t per_ip) {
  return std::make_shared<PreauthLimiter>(Private{}, global, per_ip);
}

PreauthLimiter::PreauthLimiter(Private, std::size_t global, std::size_t per_ip) : global_(global), per_ip_(per_ip) {}

bool PreauthLimiter::take_ip(const boost::asio::ip::address& ip) {
  std::lock_guard lock(table_mutex_);
  auto [it, inserted] = table_.try_emplace(ip, 0);
  if (it->second >= per_ip_) {
    if (it->second == 0) table_.erase(it);  // a cap of 0 admits nobody and keeps no entry
    return false;
  }
  ++it->second;
  return true;
}

std::optional<PreauthPermit> PreauthLimiter::try_acquire(const std::optional<boost::asio::ip::address>& ip) {
  if (ip && !take_ip(*ip)) return std::nullopt;
  auto permit = global_.try_acquire(1);
  if (!permit) {
    if (ip) release_ip(*ip);
    return std::nullopt;
  }
  return PreauthPermit(shared_from_this(), std::move(*permit), ip);
}

void PreauthLimiter::release_ip(const boost::asio::ip::address& ip) {
  std::lock_guard lock(table_mutex_);
  auto it = table_.find(ip);
  if (it == table_.end()) return;
  if (--it->second == 0) table_.erase(it);
}

std::size_t PreauthLimiter::available() const { return global_.available(); }

std::size_t PreauthLimiter::count_for(const boost::asio::ip::address& ip) const {
  std::lock_guard lock(table_mutex_);
  auto it = table_.find(ip);
  return it == table_.end() ? 0 : it->second;
}

bool PreauthLimiter::has_entry(const boost::asio::ip::address& ip) const {
  std::lock_guard lock(table_mutex_);
  return table_.contains(ip);
}

}  // namespace vhb::node
