#pragma once
// Admission of inbound connections before they have shown who they are: a
// connection takes one of `total` permits and one of its source address's
// `per_address` slots, and may give the slot back before the permit (the TCP
// listener counts an address's pipes only while they are in their preface).
// So one address alone never holds every permit.
//
// With every permit taken, a newcomer is not turned away while a permit is
// held by a connection that has not shown itself yet: the one admitted
// longest ago that still may give way does (its give-way runs; it is no
// longer counted), oldest first among the addresses not preferred. A few
// addresses that open connections and send nothing can then hold the
// permits only until somebody else comes.
#include <boost/asio/ip/address.hpp>
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace vhb::transport {

struct AdmissionOptions {
  // An IPv4 peer seen on a dual-stack socket (::ffff:a.b.c.d) counts as its
  // IPv4 address.
  bool fold_mapped_v4 = true;
};

class AddressAdmission : public std::enable_shared_from_this<AddressAdmission> {
  struct Private {};

 public:
  enum class Refusal : std::uint8_t { address_busy, all_taken };
  // What a connection that gives way is told: it has lost its permit and
  // must end (close its socket, drop its handshake). Called once, not from
  // inside the admission's own bookkeeping.
  using GiveWay = std::function<void()>;

  using Options = AdmissionOptions;

  // One admitted connection. Gives its address slot back on release_slot()
  // or destruction, its permit on release() or destruction, each once.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept;
    Ticket& operator=(Ticket&& o) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // The address slot back; from now on the connection never gives way.
    void release_slot();
    // Keeps slot and permit, but the connection no longer gives way.
    void settle();
    void release();
    // The address it was counted under (none for a connection without one,
    // or once its slot is back).
    std::optional<boost::asio::ip::address> address() const;

   private:
    friend class AddressAdmission;
    Ticket(std::shared_ptr<AddressAdmission> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::shared_ptr<AddressAdmission> owner_;  // none once released
    std::uint64_t id_ = 0;
  };

  struct Admitted {
    Ticket ticket;
    // The give-way of the connection that made room for this one, when one
    // had to; the caller runs it.
    GiveWay displaced;
  };

  // `total` permits in all, at most `per_address` slots for one address.
  static std::shared_ptr<AddressAdmission> create(std::size_t total, std::size_t per_address, Options options = {});
  AddressAdmission(Private, std::size_t total, std::size_t per_address, Options options);

  // Never waits. The address's slot is checked before the permit, so a
  // refusal by either leaves the other as it was. With every permit taken,
  // the oldest connection that may give way does. A connection with a
  // `give_way` may itself give way later, until its slot is back or it
  // settles; one without one never does. A connection without an address
  // meets only the permits.
  boost::system::result<Admitted, Refusal> admit(const std::optional<boost::asio::ip::address>& address,
                                                 GiveWay give_way);
  // admit() for a connection that never gives way, running the give-way of
  // one that made room for it.
  boost::system::result<Ticket, Refusal> try_admit(const boost::asio::ip::address& address);

  // Connections from addresses this says yes to give way only when no other
  // one can. Asked only when a newcomer finds every permit taken.
  void prefer(std::function<bool(const boost::asio::ip::address&)> preferred) { preferred_ = std::move(preferred); }

  // Slots this address holds.
  std::size_t pending_from(const boost::asio::ip::address& address) const;
  // Whether the address holds a slot at all.
  bool has_entry(const boost::asio::ip::address& address) const;
  std::size_t available() const { return total_ - held_.size(); }
  // Admitted connections that may still give way.
  std::size_t may_give_way() const;
  // Gives one slot of `address` back, as a ticket would; an address without
  // one is left alone.
  void give_back_slot(const boost::asio::ip::address& address);

 private:
  struct Held {
    std::optional<boost::asio::ip::address> slot;  // the address, while its slot is held
    GiveWay give_way;                              // none once it may no longer give way
  };
  boost::asio::ip::address key_of(const boost::asio::ip::address& address) const;
  // The oldest connection that may give way, preferred addresses last.
  std::map<std::uint64_t, Held>::iterator pick_displaced();
  void release_slot_of(std::uint64_t id);
  void settle(std::uint64_t id);
  void release(std::uint64_t id);

  const std::size_t total_;
  const std::size_t per_address_;
  const Options options_;
  std::function<bool(const boost::asio::ip::address&)> preferred_;
  std::uint64_t next_id_ = 1;
  // By admission order: the first is the oldest. Callers serialise their
  // use (the listeners' loops and pipes run on one executor; the node's
  // limiter holds a lock).
  std::map<std::uint64_t, Held> held_;
  std::map<boost::asio::ip::address, std::size_t> pending_;  // every count >= 1
};

// The text of a refusal, for the log.
const char* refusal_text(AddressAdmission::Refusal refusal);

}  // namespace vhb::transport
