// Every writer is the generic tree writer over its record's description;
// the template work of all reply records is compiled here once.
#include "agent/replies.hpp"

#include "codec/api.hpp"
#include "codec/json_any.hpp"

namespace vhb::agent {

namespace {

// T is deduced from the argument, so a whole vector or optional is written in one call just like a
// single record. The audience is fixed here, which keeps the writers below from choosing another
// one.
template <class T>
Reply client_value(const T& record) {
  // Filled in place by the codec; on failure only the error is returned and this tree is dropped
  // with whatever it already holds.
  nlohmann::json out;
  if (auto res = codec::to_json_value(record, out, codec::Audience::client); !res) return res.error();
  return out;
}

}  // namespace

Reply presence_lock_to_value(const std::optional<presence::PresenceLock>& lock) { return client_value(lock); }
// Nothing is sorted or filtered here: the newest-first order has to be there in `items` already.
Reply clipboard_history_to_value(const std::vector<ClipboardHistoryItem>& items) { return client_value(items); }
// A device whose search failed stays in the list, with null `results` and its `error` text, since
// neither field is left out when empty.
Reply search_results_to_value(const std::vector<DeviceSearchResult>& results) { return client_value(results); }
Reply discovered_devices_to_value(const std::vector<node::DiscoveredDevice>& devices) { return client_value(devices); }
// One item that cannot be written fails the whole list, not just its own element.
Reply drop_items_to_value(const std::vector<drop::DropItem>& items) { return client_value(items); }
Reply transfer_records_to_value(const std::vector<transfer::TransferRecord>& records) { return client_value(records); }
// The two overloads differ only in the element type, so the caller's vector type picks the one
// that runs.
Reply folders_to_value(const std::vector<plus::SharedFolder>& folders) { return client_value(folders); }
Reply folders_to_value(const std::vector<plus::SyncFolder>& folders) { return client_value(folders); }
Reply audit_entries_to_value(const std::vector<audit::AuditEntry>& entries) { return client_value(entries); }
Reply local_certs_to_value(const std::vector<plus::LocalCert>& certs) { return client_value(certs); }
Reply snippets_to_value(const std::vector<plus::Snippet>& snippets) { return client_value(snippets); }
Reply file_entries_to_value(const std::vector<feature::BrowseEntry>& entries) { return client_value(entries); }
Reply agent_status_to_value(const AgentStatus& status) { return client_value(status); }
Reply node_state_to_value(const NodeState& state) { return client_value(state); }
// The keys come out as code, expires_at, svg, uri, whatever order the record's description lists
// them in.
Reply pairing_offer_to_value(const PairingOfferInfo& offer) { return client_value(offer); }
Reply transfer_summary_to_value(const transfer::TransferSummary& summary) { return client_value(summary); }
Reply print_result_to_value(const print::PrintResult& result) { return client_value(result); }
Reply printers_to_value(const print::PrintersReply& printers) { return client_value(printers); }
Reply policy_status_to_value(const policy::PolicyStatus& status) { return client_value(status); }
Reply share_link_to_value(const node::ShareLink& link) { return client_value(link); }
Reply trusted_device_to_value(const trust::TrustedDevice& device) { return client_value(device); }
Reply device_location_to_value(const feature::DeviceLocation& location) { return client_value(location); }
Reply sync_stats_to_value(const sync::SyncStats& stats) { return client_value(stats); }
Reply enrollment_to_value(const policy::Enrollment& enrollment) { return client_value(enrollment); }
Reply audit_verification_to_value(const audit::AuditVerification& verification) { return client_value(verification); }
Reply cert_install_to_value(const plus::CertInstallResult& result) { return client_value(result); }
Reply backup_result_to_value(const sync::BackupResult& result) { return client_value(result); }
Reply policy_to_value(const policy::Policy& policy) { return client_value(policy); }
Reply search_hits_to_value(const plus::SearchResults& results) { return client_value(results); }
Reply preview_content_to_value(const plus::PreviewContent& preview) { return client_value(preview); }
// An answer without a note reads {"locked":true,"note":null}.
Reply lock_result_to_value(const LockResult& result) { return client_value(result); }
Reply snippet_to_value(const plus::Snippet& snippet) { return client_value(snippet); }
Reply path_to_value(const std::filesystem::path& path) { return client_value(path); }
// The one Reply writer that skips the codec: nothing is blanked or left out, so the value must
// already be fit for a client.
Reply json_to_value(const nlohmann::json& value) { return value; }
// Returns bare JSON instead of a Reply, so a caller that needs a Reply wraps it. The text is
// copied, so the view need not outlive the call, but it must be UTF-8, because nlohmann throws on
// anything else when the value is dumped.
nlohmann::json string_to_value(std::string_view text) { return std::string(text); }

}  // namespace vhb::agent
