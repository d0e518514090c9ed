#pragma once
// The sending side of a certificate-set move: the offer checked, then sent
// on a stream of its own, and the other device's answer.
#include "plus/cert_records.hpp"
#include "plus/cert_sets.hpp"
#include "rt/task.hpp"
#include "session/extended_error.hpp"
#include "session/session.hpp"

namespace vhb::feature {

// Checks `offer` before any stream is opened; a refusal by the other device
// arrives through the feature-error rules ("declined on the other device",
// "not available on that device: ..."). A failed close after the answer
// changes nothing.
rt::Task<session::ExtendedResult<plus::CertInstallResult>> offer_certificate(session::Session session,
                                                                             plus::CertOffer offer);

}  // namespace vhb::feature
