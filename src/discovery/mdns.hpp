#pragma once
// mDNS advertisement and browsing: this node registered as one DNS-SD
// service whose TXT entries carry its BeaconRecord, and every resolved
// instance of the same type turned into sightings for the discovery service.
#include <boost/system/result.hpp>
#include <memory>

#include "discovery/discovery.hpp"
#include "discovery/mdns_error.hpp"
#include "discovery/mdns_responder.hpp"

namespace vhb::discovery {

// Creates the responder, registers this node's service, browses the service
// type, starts pruning and spawns the mDNS task, which runs until the
// discovery service's token is cancelled. The first step that fails gives its
// text, and nothing is started. Call it on a thread of the network namespace
// the responder is to serve.
rt::Task<boost::system::result<void, MdnsError>> run_mdns(Discovery discovery, BeaconRecord own_record);

// The service description run_mdns registers for `record`.
boost::system::result<ServiceDescription, MdnsError> describe_own_service(const BeaconRecord& record);

// Hands browse events to the discovery service until the token fires (the
// responder is then shut down) or the stream ends.
rt::Task<void> mdns_event_loop(std::shared_ptr<MdnsResponder> responder, BrowseStream events, Discovery::Weak discovery,
                               rt::CancellationToken token);

// One sighting with source Mdns per IPv4 address of a resolved instance whose
// TXT entries carry a valid id; IPv6 addresses are skipped.
void observe_resolved(const Discovery& discovery, const ResolvedService& service);

}  // namespace vhb::discovery
