/*
 * Maps each request type to its reply at compile time. ReplyOf is the table: its general form says
 * there is no reply, and a specialisation per method names the record and the writer from
 * replies.hpp. Generic code tests MethodWithReply and then calls write_reply, which forwards to
 * the entry's writer. An entry must be declared before its ReplyOf is first used, so new ones
 * belong in this header beside the others.
 */
#pragma once
// From a method's params type to its reply: the record the dispatcher hands
// over and the writer that turns it into the method's result, so that one
// frame can write every method's reply from the request's type. Methods whose
// result is no record of their own (an acknowledgement) have no entry.
#include <string>
#include <variant>
#include <vector>

#include "agent/replies.hpp"
#include "agent/request.hpp"

namespace vhb::agent {

// Chosen for a type without an entry. It has no Record and no write, so a forgotten entry shows up
// as a method without a reply, not as an error here.
template <class P>
struct ReplyOf {
  static constexpr bool has_reply = false;
};

// A method with a reply: its record type `Record` and its writer `write`.
template <class P>
concept MethodWithReply = RequestParams<P> && ReplyOf<P>::has_reply;

// P cannot be deduced from the record and has to be named, as in write_reply<req::Status>(status).
// Several methods share one record type, so the record alone would not tell which method is meant.
template <MethodWithReply P>
Reply write_reply(const typename ReplyOf<P>::Record& record) {
  return ReplyOf<P>::write(record);
}

// Params is given without its req:: prefix. RecordType must not contain a bare comma, since angle
// brackets do not protect it from the preprocessor; a type that needs one takes an alias first.
// The Reply(...) around the call lets string_to_value, which returns plain JSON, serve beside the
// writers that return a Reply.
#define VHB_METHOD_REPLY(Params, RecordType, writer_fn)                           \
  template <>                                                                     \
  struct ReplyOf<req::Params> {                                                   \
    static constexpr bool has_reply = true;                                       \
    using Record = RecordType;                                                    \
    static Reply write(const Record& record) { return Reply(writer_fn(record)); } \
  }

VHB_METHOD_REPLY(Status, AgentStatus, agent_status_to_value);
VHB_METHOD_REPLY(GetState, NodeState, node_state_to_value);
VHB_METHOD_REPLY(Discovered, std::vector<node::DiscoveredDevice>, discovered_devices_to_value);
VHB_METHOD_REPLY(CreatePairingOffer, PairingOfferInfo, pairing_offer_to_value);
VHB_METHOD_REPLY(PairWith, trust::TrustedDevice, trusted_device_to_value);
// folders_to_value is overloaded; the record type given here selects the shared-folder version,
// and the SyncFolders entries select the other.
VHB_METHOD_REPLY(SharedFolders, std::vector<plus::SharedFolder>, folders_to_value);
VHB_METHOD_REPLY(SetSharedFolders, std::vector<plus::SharedFolder>, folders_to_value);
VHB_METHOD_REPLY(Browse, std::vector<feature::BrowseEntry>, file_entries_to_value);
VHB_METHOD_REPLY(FetchShared, std::filesystem::path, path_to_value);
VHB_METHOD_REPLY(CameraStart, std::string, string_to_value);
VHB_METHOD_REPLY(CameraWebcamUrl, std::string, string_to_value);
VHB_METHOD_REPLY(SendFiles, transfer::TransferSummary, transfer_summary_to_value);
VHB_METHOD_REPLY(DropFiles, transfer::TransferSummary, transfer_summary_to_value);
VHB_METHOD_REPLY(MyDrop, std::vector<drop::DropItem>, drop_items_to_value);
VHB_METHOD_REPLY(ListPrinters, print::PrintersReply, printers_to_value);
VHB_METHOD_REPLY(PrintFile, print::PrintResult, print_result_to_value);
VHB_METHOD_REPLY(LocalCerts, std::vector<plus::LocalCert>, local_certs_to_value);
VHB_METHOD_REPLY(SendCert, plus::CertInstallResult, cert_install_to_value);
VHB_METHOD_REPLY(Backup, sync::BackupResult, backup_result_to_value);
VHB_METHOD_REPLY(FindDevice, feature::DeviceLocation, device_location_to_value);
VHB_METHOD_REPLY(SyncFolders, std::vector<plus::SyncFolder>, folders_to_value);
VHB_METHOD_REPLY(SetSyncFolders, std::vector<plus::SyncFolder>, folders_to_value);
VHB_METHOD_REPLY(SyncNow, sync::SyncStats, sync_stats_to_value);
VHB_METHOD_REPLY(DocumentPreview, plus::PreviewContent, preview_content_to_value);
VHB_METHOD_REPLY(JoinWifi, std::string, string_to_value);
VHB_METHOD_REPLY(CreateShareLink, node::ShareLink, share_link_to_value);
VHB_METHOD_REPLY(LockDevice, LockResult, lock_result_to_value);
// The record is the optional itself, so having no lock is still a reply, not a missing one.
VHB_METHOD_REPLY(PresenceLock, std::optional<presence::PresenceLock>, presence_lock_to_value);
VHB_METHOD_REPLY(SetPresenceLock, std::optional<presence::PresenceLock>, presence_lock_to_value);
// Policy here is the request type req::Policy, answered with a PolicyStatus; the policy::Policy
// record is the reply to TeamApply.
VHB_METHOD_REPLY(Policy, policy::PolicyStatus, policy_status_to_value);
VHB_METHOD_REPLY(TeamEnroll, policy::Enrollment, enrollment_to_value);
VHB_METHOD_REPLY(TeamApply, policy::Policy, policy_to_value);
VHB_METHOD_REPLY(AuditRecent, std::vector<audit::AuditEntry>, audit_entries_to_value);
VHB_METHOD_REPLY(AuditVerify, audit::AuditVerification, audit_verification_to_value);
VHB_METHOD_REPLY(Snippets, std::vector<plus::Snippet>, snippets_to_value);
VHB_METHOD_REPLY(SaveSnippet, plus::Snippet, snippet_to_value);
VHB_METHOD_REPLY(ClipboardHistory, std::vector<ClipboardHistoryItem>, clipboard_history_to_value);
VHB_METHOD_REPLY(TransferHistory, std::vector<transfer::TransferRecord>, transfer_records_to_value);
VHB_METHOD_REPLY(TransferHistoryStatus, nlohmann::json, json_to_value);

#undef VHB_METHOD_REPLY

// search answers with one device's results when a device is named, else with
// one element per device searched.
using SearchReply = std::variant<plus::SearchResults, std::vector<DeviceSearchResult>>;

// Written out by hand because the writer depends on which alternative the record holds at run
// time, while the macro ties a method to a single writer function.
template <>
struct ReplyOf<req::Search> {
  static constexpr bool has_reply = true;
  using Record = SearchReply;
  static Reply write(const Record& record) {
    // get_if gives null when the record holds the list, which then falls through to the line
    // below. The list is written as an array even with one element or none, whereas a named
    // device's results are not wrapped in one.
    if (const auto* one = std::get_if<plus::SearchResults>(&record)) return search_hits_to_value(*one);
    return search_results_to_value(std::get<std::vector<DeviceSearchResult>>(record));
  }
};

}  // namespace vhb::agent
