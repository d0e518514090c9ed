/*
 * Turns the organisation's policy into yes-or-no answers at the points where the node acts. The
 * plain functions return a refusal as an error or a text, and an empty result means allowed. The
 * decorators run such a check first and pass the request to the wrapped service only if nothing
 * was refused. Installing them replaces the services in their slots, so callers keep using the
 * same slots.
 */
#include "node/policy_hooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "codec/codec.hpp"
#include "identity/public_key.hpp"
#include "log/log.hpp"
#include "node/node_config.hpp"
#include "transfer/file_name.hpp"

namespace vhb::node {

NodeResult<void> ensure_allowed(const policy::SharedPolicy& policy, protocol::Capability capability) {
  if (!policy::is_disabled(policy, capability)) return {};
  return NodeError::feature_message(
      fmt::format("{} is turned off by your organisation's policy", codec::wire_name(capability)));
}

NodeResult<void> check_text_policy(const policy::SharedPolicy& policy, std::string_view text) {
  // The refusal text is returned out of the read, so the error is built after the policy has been
  // let go.
  auto refusal = policy.read([&](const policy::Policy& p) { return p.scan_sensitive_text(text); });
  if (!refusal) return {};
  return NodeError::feature_message(std::move(*refusal));
}

std::optional<std::string> check_clipboard_policy(const policy::Policy& policy,
                                                  const clipboard::ClipboardContent& content) {
  for (const auto& text : content.scanned_texts()) {
    if (auto refusal = policy.scan_sensitive_text(text)) return refusal;
  }
  return std::nullopt;
}

FileNameCheck policy_file_name_check(policy::SharedPolicy policy) {
  // The callable owns its SharedPolicy, so it can be kept after the caller's own handle is gone.
  return [policy = std::move(policy)](std::string_view name) {
    return policy.read([&](const policy::Policy& p) { return check_file_name_policy(p, name); });
  };
}

std::optional<std::string> check_received_file_name(const policy::Policy& policy, std::string_view name) {
  if (auto refused = check_file_name_policy(policy, name)) return refused;
  auto saved_as = transfer::sanitize_file_name(name);
  // For "a.exe." the cleaned name "a.exe" differs and is checked as well; for an unchanged name a
  // second check would repeat the first. If the cleaner yields no name, the first check alone
  // decides.
  if (saved_as && *saved_as != name) return check_file_name_policy(policy, *saved_as);
  return std::nullopt;
}

FileNameCheck policy_file_check(policy::SharedPolicy policy) {
  return [policy = std::move(policy)](std::string_view name) {
    return policy.read([&](const policy::Policy& p) { return check_received_file_name(p, name); });
  };
}

namespace {

// Offers of more files than this are checked on the workers.
constexpr std::size_t kFilesCheckedInPlace = 256;

std::optional<std::string> transfer_refusal(const policy::SharedPolicy& policy, const transfer::TransferManifest& m) {
  // One read spans the size limit and the names, so a transfer is judged by a single state of the
  // policy.
  return policy.read([&](const policy::Policy& p) -> std::optional<std::string> {
    // The limit is on the whole transfer, not on each file.
    if (p.max_file_bytes && m.total_size > *p.max_file_bytes) {
      // The comparison is in bytes and a total equal to the limit passes. The message divides by a
      // decimal million and rounds down: a limit of 2,500,000 bytes reads as 2 MB.
      return fmt::format("larger than your organisation allows ({} MB)", *p.max_file_bytes / 1'000'000);
    }
    for (const auto& file : m.files) {
      if (auto refused = check_received_file_name(p, file.file_name())) return refused;
    }
    return std::nullopt;
  });
}

}  // namespace

rt::Task<feature::ServiceResult> PolicyTransferApprover::approve(identity::DeviceInfo sender,
                                                                 transfer::SharedManifest manifest) {
  std::optional<std::string> refusal;
  // 256 files are still checked in place, 257 go to the workers. Without workers the check runs
  // here whatever the count.
  if (workers_ && manifest->files.size() > kFilesCheckedInPlace) {
    // The job captures its own policy handle and a share of the manifest, so it does not lean on
    // this object or the coroutine while it runs.
    auto checking =
        rt::run_blocking(*workers_, [policy = policy_, m = manifest.shared()] { return transfer_refusal(policy, *m); });
    auto checked = co_await std::move(checking);
    // No result from the workers means the check did not complete, so the offer is refused instead
    // of reaching the wrapped approver unchecked.
    if (!checked) co_return feature::ServiceResult(boost::system::in_place_error, "the node is stopping");
    refusal = std::move(*checked);
  } else {
    refusal = transfer_refusal(policy_, *manifest);
  }
  if (refusal) co_return feature::ServiceResult(boost::system::in_place_error, std::move(*refusal));
  auto answer = co_await inner_->approve(std::move(sender), std::move(manifest));
  co_return answer;
}

rt::Task<feature::ServiceResult> PolicyClipboardSink::deliver(identity::DeviceInfo sender,
                                                              clipboard::ClipboardItem item) {
  std::optional<std::string> refusal =
      policy_.read([&](const policy::Policy& p) { return check_clipboard_policy(p, item.content); });
  if (refusal) co_return feature::ServiceResult(boost::system::in_place_error, std::move(*refusal));
  auto answer = co_await inner_->deliver(std::move(sender), std::move(item));
  co_return answer;
}

rt::Task<bool> PolicyPairingPrompt::confirm(identity::DeviceInfo peer, std::string sas) {
  // Computed before the policy is read, which keeps this work out of the lock, and before peer is
  // moved into the wrapped prompt.
  const std::string fingerprint = identity::key_fingerprint(peer.public_key);
  const bool allowed = policy_.read([&](const policy::Policy& p) { return p.allows_fingerprint(fingerprint); });
  if (!allowed) {
    VHB_LOG_WARN(kPolicyLogTarget, "pairing refused by organisation policy", log::field("peer", peer.device_name));
    // The caller sees the same false as when the wrapped prompt declines; the log line is what
    // tells the two apart.
    co_return false;
  }
  const bool answer = co_await inner_->confirm(std::move(peer), std::move(sas));
  co_return answer;
}

void install_policy_hooks(feature::PlatformServices& services, const policy::SharedPolicy& policy,
                          std::optional<rt::WorkerPool> workers) {
  // The slot's service is moved into the decorator that then takes its place. A second call would
  // wrap the decorators again and repeat their checks.
  services.pairing_prompt = std::make_shared<PolicyPairingPrompt>(std::move(services.pairing_prompt), policy);
  services.clipboard_sink = std::make_shared<PolicyClipboardSink>(std::move(services.clipboard_sink), policy);
  services.transfer_approver =
      std::make_shared<PolicyTransferApprover>(std::move(services.transfer_approver), policy, std::move(workers));
}

}  // namespace vhb::node
