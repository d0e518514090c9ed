#pragma once
// Where the node consults the organisation's policy: the feature switch and
// the sensitive-text checks that node operations call, the decorators that
// put the policy in front of three platform services, and the file-name check
// handed to folder sync and photo backup. Every hook reads the node's shared
// policy (policy/shared_policy.hpp) under its lock and lets go of it before it
// awaits anything or calls a wrapped service.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "clipboard/clipboard_content.hpp"
#include "feature/file_name_check.hpp"
#include "feature/platform_services.hpp"
#include "node/node_error.hpp"
#include "rt/worker_pool.hpp"
#include "pairing/pairing_prompt.hpp"
#include "policy/policy.hpp"
#include "policy/shared_policy.hpp"
#include "protocol/capability.hpp"

namespace vhb::node {

inline constexpr std::string_view kPolicyLogTarget = "vhb_node::policy";

// "<capability> is turned off by your organisation's policy" as a Feature
// error when the policy lists the capability.
NodeResult<void> ensure_allowed(const policy::SharedPolicy& policy, protocol::Capability capability);

// The sensitive-text scan's refusal as a Feature error.
NodeResult<void> check_text_policy(const policy::SharedPolicy& policy, std::string_view text);

// The first refusal of the sensitive-text scan over the content's texts
// (rich text: its plain text, then the text of its markup; an image has none).
// The caller holds the policy's read lock.
std::optional<std::string> check_clipboard_policy(const policy::Policy& policy,
                                                  const clipboard::ClipboardContent& content);

using feature::FileNameCheck;

// The extension rules of the node's current policy (check_file_name_policy),
// read afresh at every call.
FileNameCheck policy_file_name_check(policy::SharedPolicy policy);

// The extension rules for a received file's name, then for the name it is
// saved under when the file-name cleaner changes it ("a.exe." is saved as
// "a.exe"): the first refusal, or nothing.
std::optional<std::string> check_received_file_name(const policy::Policy& policy, std::string_view name);

// check_received_file_name under the current policy, read afresh at every
// call: what photo backup and folder sync test each received file with.
FileNameCheck policy_file_check(policy::SharedPolicy policy);

// In front of the transfer approver: the organisation's size limit on the
// whole transfer, then the extension rules file by file; only a transfer that
// passes both reaches the wrapped approver. With `workers`, the rules of an
// offer of many files are checked there: for tens of thousands of names
// that takes a second, which the network thread must not spend.
class PolicyTransferApprover final : public feature::TransferApprover {
 public:
  PolicyTransferApprover(std::shared_ptr<feature::TransferApprover> inner, policy::SharedPolicy policy,
                         std::optional<rt::WorkerPool> workers = std::nullopt)
      : inner_(std::move(inner)), policy_(std::move(policy)), workers_(std::move(workers)) {}
  rt::Task<feature::ServiceResult> approve(identity::DeviceInfo sender, transfer::SharedManifest manifest) override;

 private:
  std::shared_ptr<feature::TransferApprover> inner_;
  policy::SharedPolicy policy_;
  std::optional<rt::WorkerPool> workers_;
};

// In front of the clipboard sink: refused content is never delivered.
class PolicyClipboardSink final : public feature::ClipboardSink {
 public:
  PolicyClipboardSink(std::shared_ptr<feature::ClipboardSink> inner, policy::SharedPolicy policy)
      : inner_(std::move(inner)), policy_(std::move(policy)) {}
  rt::Task<feature::ServiceResult> deliver(identity::DeviceInfo sender, clipboard::ClipboardItem item) override;

 private:
  std::shared_ptr<feature::ClipboardSink> inner_;
  policy::SharedPolicy policy_;
};

// In front of the pairing prompt: a device whose key fingerprint the policy
// does not allow is declined without asking the user.
class PolicyPairingPrompt final : public pairing::PairingPrompt {
 public:
  PolicyPairingPrompt(std::shared_ptr<pairing::PairingPrompt> inner, policy::SharedPolicy policy)
      : inner_(std::move(inner)), policy_(std::move(policy)) {}
  rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) override;

 private:
  std::shared_ptr<pairing::PairingPrompt> inner_;
  policy::SharedPolicy policy_;
};

// Puts the three decorators in front of slots 0, 1 and 4.
void install_policy_hooks(feature::PlatformServices& services, const policy::SharedPolicy& policy,
                          std::optional<rt::WorkerPool> workers = std::nullopt);

}  // namespace vhb::node
