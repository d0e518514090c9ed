#pragma once
// Admission of inbound connections before they have shown who they are: a
// connection takes one of `total` permits and one of its source address's
// `per_address` slots, and may give the slot back before the permit (the TCP
// listener counts an address's pipes only while they are in their preface).
// So one address alone never holds every permit.
#include <boost/asio/ip/address.hpp>
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "rt/semaphore.hpp"

namespace vhb::transport {

class AddressAdmission : public std::enable_shared_from_this<AddressAdmission> {
  struct Private {};

 public:
  enum class Refusal : std::uint8_t { address_busy, all_taken };

  // One admitted connection. Gives its address slot back on release_slot()
  // or destruction, its permit on release() or destruction, each once.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept = default;
    Ticket& operator=(Ticket&& o) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    void release_slot();
    void release();

   private:
    friend class AddressAdmission;
    Ticket(std::shared_ptr<AddressAdmission> owner, boost::asio::ip::address address, rt::Semaphore::Permit permit)
        : owner_(std::move(owner)), address_(std::move(address)), permit_(std::move(permit)) {}
    std::shared_ptr<AddressAdmission> owner_;
    std::optional<boost::asio::ip::address> address_;  // none once its slot is back
    rt::Semaphore::Permit permit_;
  };

  // `total` permits in all, at most `per_address` slots for one address.
  static std::shared_ptr<AddressAdmission> create(std::size_t total, std::size_t per_address);
  AddressAdmission(Private, std::size_t total, std::size_t per_address);

  // Never waits. The address's slot is checked before the permit, so a
  // refusal by either leaves the other as it was. An IPv4 peer seen on a
  // dual-stack socket (::ffff:a.b.c.d) counts as its IPv4 address.
  boost::system::result<Ticket, Refusal> try_admit(const boost::asio::ip::address& address);

  // Slots this address holds.
  std::size_t pending_from(const boost::asio::ip::address& address) const;
  std::size_t available() const { return permits_.available(); }

 private:
  void give_back_slot(const boost::asio::ip::address& address);

  rt::Semaphore permits_;
  const std::size_t per_address_;
  // The listener's accept loop and its pipes, all on the listener's
  // executor (the network thread), admit and give back: no lock.
  std::map<boost::asio::ip::address, std::size_t> pending_;  // every count >= 1
};

// The text of a refusal, for the log.
const char* refusal_text(AddressAdmission::Refusal refusal);

}  // namespace vhb::transport
