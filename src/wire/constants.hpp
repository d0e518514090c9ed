#pragma once
// Fixed texts that every device, and every local client of the agent, must
// share byte for byte. Nothing else in the code base spells them.
#include <string_view>

namespace vhb::wire {

// BLAKE3 derive_key contexts of the identity.
inline constexpr std::string_view kDeviceIdContext = "vhb-device-id-v1";
inline constexpr std::string_view kFingerprintContext = "vhb-fingerprint-v1";

// Session handshake: the Noise prologue, and the labels of what it derives.
inline constexpr std::string_view kSessionPrologue = "vhb-session-v1";
inline constexpr std::string_view kSessionIdLabel = "vhb-session-id-v1";
inline constexpr std::string_view kStreamRootLabel = "vhb-stream-root-v1";
inline constexpr std::string_view kStreamLabel = "vhb-stream-v1";

// Pairing.
inline constexpr std::string_view kPairingLabel = "vhb-pairing-v1";
inline constexpr std::string_view kSasLabel = "vhb-sas-v1";
inline constexpr std::string_view kPairingCodeIdLabel = "vhb-pairing-code-id-v1";
inline constexpr std::string_view kPairingCodeSecretLabel = "vhb-pairing-code-secret-v1";

// File transfer.
inline constexpr std::string_view kTransferIdLabel = "vhb-transfer-id-v1";

// Local agent IPC, protocol version 2.
inline constexpr std::string_view kIpcProofKeyContext = "vhb 2026-12-15 local agent ipc proof key, v2 api";
inline constexpr std::string_view kIpcServerProofLabel = "vhb-ipc-server";
inline constexpr std::string_view kIpcClientProofLabel = "vhb-ipc-client";

// QUIC: the name the dialer connects to, the listener certificate's only subject alternative name.
inline constexpr std::string_view kQuicServerName = "vhb-device.invalid";

// Team policy signatures, shared with the administrator's signing tool.
inline constexpr std::string_view kTeamPolicyContext = "vhb-team-policy-v1";

// The `prev` of an audit chain's first entry.
inline constexpr std::string_view kAuditGenesis = "0000000000000000000000000000000000000000000000000000000000000000";

// Rendezvous: derive_key contexts of the pairwise keys and of mailbox ids
// (the last shared with the rendezvous service), and the read-token label.
inline constexpr std::string_view kRendezvousKeyContext = "vhb-rendezvous-v1";
inline constexpr std::string_view kRendezvousSealContext = "vhb-rendezvous-seal-v1";
inline constexpr std::string_view kMailboxIdContext = "vhb-rendezvous-mailbox-v1";
inline constexpr std::string_view kReadTokenLabel = "vhb-rt1";

// The self-updater: the update service's origin, the one installer kind of
// Linux builds (the package is the program's executable, replaced in place),
// and the trusted-comment field of a release signature that names its version.
inline constexpr std::string_view kUpdateServiceOrigin = "https://update.vhb.invalid";
inline constexpr std::string_view kUpdateBundleExecutable = "executable";
inline constexpr std::string_view kUpdateVersionField = "version:";

// Share links: the HMAC labels of the offer and answer read tokens and of
// the share cipher key; the browser page spells them the same.
inline constexpr std::string_view kShareOfferReadLabel = "vhb-share-offer-rd-v1";
inline constexpr std::string_view kShareAnswerReadLabel = "vhb-share-answer-rd-v1";
inline constexpr std::string_view kShareAeadLabel = "vhb-share-aead";

}  // namespace vhb::wire
