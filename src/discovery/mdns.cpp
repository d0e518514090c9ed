/*
 * Joins the mDNS responder to the discovery service in both directions. run_mdns sets everything
 * up in order, then leaves two spawned tasks behind: one carries interface changes to the
 * responder, the other carries resolved instances back as sightings. Both tasks share ownership of
 * the responder, while the event task and the pruning hook hold only weak handles to what they
 * feed or read.
 */
#include "discovery/mdns.hpp"

#include <boost/asio/this_coro.hpp>

#include "discovery/interface_watch.hpp"
#include "rt/spawn.hpp"

namespace vhb::discovery {

boost::system::result<ServiceDescription, MdnsError> describe_own_service(const BeaconRecord& record) {
  // The address list is empty and detection is on, so the host name's addresses come from
  // follow_interfaces.
  return ServiceDescription::make(std::string(kMdnsServiceType), mdns_instance_name(record.device_id),
                                  mdns_host_name(record.device_id), {}, mdns_service_port(record),
                                  mdns_txt_entries(record), true);
}

void observe_resolved(const Discovery& discovery, const ResolvedService& service) {
  auto record = beacon_from_txt(service.txt);
  if (!record) return;
  for (const auto& address : service.addresses) {
    if (!address.is_v4()) continue;
    discovery.observe(*record, address, DiscoverySource::Mdns);
  }
}

rt::Task<void> mdns_interface_loop(std::shared_ptr<MdnsResponder> responder, std::shared_ptr<InterfaceWatch> watch,
                                   rt::BroadcastReceiver<InterfaceList> changes, rt::CancellationToken token) {
  for (;;) {
    auto changed = co_await changes.recv(token);
    // A receiver that fell behind takes the newest reading all the same.
    if (!changed && changed.error().kind != rt::BroadcastError::Kind::lagged) co_return;
    // The received value serves only as a signal; the list comes from the watch, so queued changes
    // all apply its newest reading.
    responder->follow_interfaces(*watch->current());
  }
}

rt::Task<void> mdns_event_loop(std::shared_ptr<MdnsResponder> responder, BrowseStream events, Discovery::Weak discovery,
                               rt::CancellationToken token) {
  for (;;) {
    if (token.is_cancelled()) break;
    auto event = co_await events.recv(token);
    if (!event) {
      if (event.error() == rt::ChannelError::cancelled) break;
      co_return;  // the stream ended: the responder is gone
    }
    const auto* resolved = std::get_if<BrowseEvent::ServiceResolved>(&event->value);
    if (resolved == nullptr) continue;
    // Locked for one event only, so waiting for the next does not keep the discovery service
    // alive.
    auto service = discovery.lock();
    if (!service) break;
    observe_resolved(*service, resolved->service);
  }
  (void)responder->shutdown();
}

rt::Task<boost::system::result<void, MdnsError>> run_mdns(Discovery discovery, BeaconRecord own_record) {
  auto created = MdnsResponder::create();
  if (!created) co_return created.error();
  std::shared_ptr<MdnsResponder> responder = std::move(*created);
  auto description = describe_own_service(own_record);
  if (!description) co_return description.error();
  auto ex = co_await boost::asio::this_coro::executor;
  auto watch = discovery.interfaces(ex);
  // Subscribed before the current list is read, so a change in between is still received.
  auto changes = watch->subscribe();
  responder->follow_interfaces(*watch->current());
  // Until the tasks are spawned this function is the responder's only owner, so a failure here or
  // in browse destroys it on return.
  if (auto r = responder->register_service(*description); !r) co_return r.error();
  auto events = responder->browse(kMdnsServiceType);
  if (!events) co_return events.error();
  // Instances stay resolved while they stay announced: their sightings are
  // renewed with each prune pass, not by a timer of the responder.
  discovery.renew_before_pruning([weak = std::weak_ptr<MdnsResponder>(responder)](const Discovery& d) {
    if (auto r = weak.lock())
      for (const auto& service : r->resolved()) observe_resolved(d, service);
  });
  discovery.start(ex);
  rt::spawn(ex, mdns_interface_loop(responder, std::move(watch), std::move(changes), discovery.cancellation_token()));
  // Spawned last because it moves the responder, which the interface task had to copy first.
  rt::spawn(
      ex, mdns_event_loop(std::move(responder), std::move(*events), discovery.weak(), discovery.cancellation_token()));
  co_return boost::system::result<void, MdnsError>();
}

}  // namespace vhb::discovery
