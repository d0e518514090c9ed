#pragma once
// The local API's reply writers: one record in, its JSON value out, the same
// for the IPC path and the desktop's in-process path. Each is the record's
// one codec description written as a tree for a local client: keys in byte
// order, absent optional values as null except where the record leaves them
// out, floats that are not finite as null, a relay's token blanked. Only the
// writers whose records hold a file-system path can fail, with "path
// contains invalid UTF-8 characters", and then no partial value leaves.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/reply_records.hpp"
#include "audit/audit_entry.hpp"
#include "audit/audit_log.hpp"
#include "codec/error.hpp"
#include "drop/drop_item.hpp"
#include "feature/browse_entry.hpp"
#include "plus/folder_entry.hpp"
#include "feature/location.hpp"
#include "node/node_records.hpp"
#include "plus/cert_records.hpp"
#include "plus/preview_content.hpp"
#include "plus/search_results.hpp"
#include "plus/snippet.hpp"
#include "policy/policy.hpp"
#include "policy/policy_status.hpp"
#include "presence/presence_lock.hpp"
#include "print/print_result.hpp"
#include "print/printers_reply.hpp"
#include "sync/sync_records.hpp"
#include "transfer/transfer_record.hpp"
#include "transfer/transfer_summary.hpp"
#include "trust/trusted_device.hpp"

namespace vhb::agent {

using Reply = codec::Result<nlohmann::json>;

// null when no presence lock is set.
Reply presence_lock_to_value(const std::optional<presence::PresenceLock>& lock);
Reply clipboard_history_to_value(const std::vector<ClipboardHistoryItem>& items);
Reply search_results_to_value(const std::vector<DeviceSearchResult>& results);
Reply discovered_devices_to_value(const std::vector<node::DiscoveredDevice>& devices);
Reply drop_items_to_value(const std::vector<drop::DropItem>& items);  // fails on a file item's path
Reply transfer_records_to_value(const std::vector<transfer::TransferRecord>& records);
Reply folders_to_value(const std::vector<plus::SharedFolder>& folders);  // fails on a folder's path
Reply folders_to_value(const std::vector<plus::SyncFolder>& folders);    // fails on a folder's path
Reply audit_entries_to_value(const std::vector<audit::AuditEntry>& entries);
Reply local_certs_to_value(const std::vector<plus::LocalCert>& certs);
Reply snippets_to_value(const std::vector<plus::Snippet>& snippets);
Reply file_entries_to_value(const std::vector<feature::BrowseEntry>& entries);
Reply agent_status_to_value(const AgentStatus& status);
Reply node_state_to_value(const NodeState& state);
Reply pairing_offer_to_value(const PairingOfferInfo& offer);
Reply transfer_summary_to_value(const transfer::TransferSummary& summary);  // fails on a saved path
Reply print_result_to_value(const print::PrintResult& result);
Reply printers_to_value(const print::PrintersReply& printers);
Reply policy_status_to_value(const policy::PolicyStatus& status);
Reply share_link_to_value(const node::ShareLink& link);
Reply trusted_device_to_value(const trust::TrustedDevice& device);
Reply device_location_to_value(const feature::DeviceLocation& location);
Reply sync_stats_to_value(const sync::SyncStats& stats);
Reply enrollment_to_value(const policy::Enrollment& enrollment);
Reply audit_verification_to_value(const audit::AuditVerification& verification);
Reply cert_install_to_value(const plus::CertInstallResult& result);
Reply backup_result_to_value(const sync::BackupResult& result);
Reply policy_to_value(const policy::Policy& policy);
Reply search_hits_to_value(const plus::SearchResults& results);
Reply preview_content_to_value(const plus::PreviewContent& preview);
Reply lock_result_to_value(const LockResult& result);
Reply snippet_to_value(const plus::Snippet& snippet);
// fetch_shared: where the fetched file was saved.
Reply path_to_value(const std::filesystem::path& path);
// A value the dispatcher built itself (transfer_history_status), passed on equal.
Reply json_to_value(const nlohmann::json& value);
// The text replies (join_wifi, camera_start, camera_webcam_url); never fails.
nlohmann::json string_to_value(std::string_view text);

}  // namespace vhb::agent
