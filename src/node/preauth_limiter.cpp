/*
 * Hands out a limited number of permits, in total and per address, and takes each back when its
 * permit is released or destroyed. The counting is done by an address admission object, which the
 * limiter guards with one mutex. Permits share ownership of the limiter and take that same mutex
 * to settle or release their ticket, so they may outlive the other holders of the limiter.
 */
#include "node/preauth_limiter.hpp"

namespace vhb::node {

PreauthPermit::PreauthPermit(std::shared_ptr<PreauthLimiter> limiter, transport::AddressAdmission::Ticket ticket,
                             std::optional<boost::asio::ip::address> ip)
    : limiter_(std::move(limiter)), ticket_(std::move(ticket)), ip_(std::move(ip)) {}

PreauthPermit& PreauthPermit::operator=(PreauthPermit&& o) noexcept {
  if (this != &o) {
    // The slot already held goes back first, under its own limiter's lock. Without the self-check,
    // assigning a permit to itself would give up its slot.
    release();
    limiter_ = std::move(o.limiter_);
    ticket_ = std::move(o.ticket_);
    ip_ = o.ip_;
  }
  return *this;
}

PreauthPermit::~PreauthPermit() { release(); }

void PreauthPermit::release() {
  // An empty limiter_ marks a permit that was moved from or already released, which makes a
  // repeated release harmless.
  if (!limiter_) return;
  {
    std::lock_guard lock(limiter_->mutex_);
    ticket_.release();
  }
  // Dropped after the lock's scope has ended: this may be the last reference, and the mutex must
  // not be destroyed while locked.
  limiter_.reset();
}

void PreauthPermit::settle() {
  if (!limiter_) return;
  std::lock_guard lock(limiter_->mutex_);
  // limiter_ stays set, so the ticket is still released later.
  ticket_.settle();
}

std::shared_ptr<PreauthLimiter> PreauthLimiter::create(std::size_t global, std::size_t per_ip) {
  return std::make_shared<PreauthLimiter>(Private{}, global, per_ip);
}

PreauthLimiter::PreauthLimiter(Private, std::size_t global, std::size_t per_ip)
    : per_ip_(per_ip), admission_(transport::AddressAdmission::create(global, per_ip, {.fold_mapped_v4 = false})) {}

void PreauthLimiter::prefer(std::function<Preference()> snapshot) {
  std::lock_guard lock(mutex_);
  preference_ = std::move(snapshot);
}

std::optional<PreauthLimiter::Admitted> PreauthLimiter::admit(const std::optional<boost::asio::ip::address>& ip,
                                                              GiveWay give_way) {
  std::lock_guard lock(mutex_);
  // The preference is read only when somebody has to give way.
  if (preference_ && admission_->available() == 0) {
    // The snapshot runs with mutex_ held, so a slow one delays other users of the limiter.
    admission_->prefer(preference_());
  } else {
    // Clears what an earlier call may have set, so no outdated preference stays in place.
    admission_->prefer(nullptr);
  }
  auto admitted = admission_->admit(ip, std::move(give_way));
  if (!admitted) return std::nullopt;
  return Admitted{PreauthPermit(shared_from_this(), std::move(admitted->ticket), ip), std::move(admitted->displaced)};
}

std::optional<PreauthPermit> PreauthLimiter::try_acquire(const std::optional<boost::asio::ip::address>& ip) {
  auto admitted = admit(ip, {});
  if (!admitted) return std::nullopt;
  // Run after admit has let go of the mutex, so the callback can release a permit, which locks it
  // again.
  if (admitted->displaced) admitted->displaced();
  return std::move(admitted->permit);
}

void PreauthLimiter::release_ip(const boost::asio::ip::address& ip) {
  std::lock_guard lock(mutex_);
  admission_->give_back_slot(ip);
}

std::size_t PreauthLimiter::available() const {
  std::lock_guard lock(mutex_);
  return admission_->available();
}

std::size_t PreauthLimiter::count_for(const boost::asio::ip::address& ip) const {
  std::lock_guard lock(mutex_);
  return admission_->pending_from(ip);
}

bool PreauthLimiter::has_entry(const boost::asio::ip::address& ip) const {
  std::lock_guard lock(mutex_);
  return admission_->has_entry(ip);
}

}  // namespace vhb::node
