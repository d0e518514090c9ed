/*
 * Checks how an organisation's policy is enforced around the services of a node. Free functions
 * test a capability, a text, clipboard content or a file name against the policy, and three
 * wrappers apply such rules in front of a transfer approver, a clipboard sink and a pairing
 * prompt. A refusal must stop at the wrapper, so the recording inner services show whether they
 * were reached; what passes gets the inner answer unchanged. The policy is shared, not copied: the
 * tests replace it through the fixture, and hooks made earlier must follow the new rules.
 */
#include "node/policy_hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "identity/public_key.hpp"
#include "log/capture.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::node {
namespace {

using clipboard::ClipboardContent;
using protocol::Capability;

// Written with spaces, so a match shows that the "card" rule also finds grouped digits.
constexpr std::string_view kCard = "4111 1111 1111 1111";

// Different fill bytes give different keys and so different fingerprints, while the name stays the
// same; pairing rules can thus only tell these peers apart by key.
identity::DeviceInfo peer_with_key(std::uint8_t fill) {
  identity::DeviceInfo info;
  info.device_name = "Kim's phone";
  info.public_key.fill(fill);
  return info;
}

// The total is summed from the entries, so the two cannot disagree. Each file lies in a folder
// "Chosen", yet the refusals below name only the last part of the path.
transfer::TransferManifest manifest(std::vector<std::pair<std::string, std::uint64_t>> files) {
  transfer::TransferManifest m;
  for (auto& [name, size] : files) {
    m.files.push_back(transfer::FileEntry{{"Chosen", name}, size, std::nullopt});
    m.total_size += size;
  }
  return m;
}

// Records every call and answers with its fixed answer.
class RecordingApprover final : public feature::TransferApprover {
 public:
  // Without an argument the answer is success, so a refusal seen by a test must then come from the
  // wrapper around it.
  explicit RecordingApprover(feature::ServiceResult answer = {}) : answer_(std::move(answer)) {}
  rt::Task<feature::ServiceResult> approve(identity::DeviceInfo, transfer::SharedManifest) override {
    ++calls;
    co_return answer_;
  }
  int calls = 0;

 private:
  feature::ServiceResult answer_;
};

// Accepts whatever it is given and keeps only the content, in order of arrival, so an empty list
// proves that nothing got past the wrapper.
class RecordingSink final : public feature::ClipboardSink {
 public:
  rt::Task<feature::ServiceResult> deliver(identity::DeviceInfo, clipboard::ClipboardItem item) override {
    delivered.push_back(std::move(item.content));
    co_return feature::ServiceResult{};
  }
  std::vector<ClipboardContent> delivered;
};

// Keeps the code of each question. The list shows which peer's question got through, which a bare
// yes or no could not.
class RecordingPrompt final : public pairing::PairingPrompt {
 public:
  explicit RecordingPrompt(bool answer) : answer_(answer) {}
  rt::Task<bool> confirm(identity::DeviceInfo, std::string sas) override {
    asked.push_back(std::move(sas));
    co_return answer_;
  }
  std::vector<std::string> asked;

 private:
  bool answer_;
};

class PolicyHooksTest : public ::testing::Test {
 protected:
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on(ioc, clock, std::move(task));
  }
  // Edits a snapshot and then puts it in place as a whole. Because it starts from the current
  // policy, fields set by an earlier call are kept.
  void set(auto&& change) {
    auto p = policy.snapshot();
    change(p);
    policy.replace(std::move(p));
  }

  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Handed to the hooks under test, which must see each later replace(); see
  // ReplacedPolicyIsSeenByEveryCopy.
  policy::SharedPolicy policy;
};

TEST_F(PolicyHooksTest, DisabledCapabilityIsRefusedWithItsName) {
  // A default policy turns nothing off.
  for (auto capability : protocol::all_capabilities()) EXPECT_TRUE(ensure_allowed(policy, capability));
  set([](policy::Policy& p) { p.disabled_capabilities = {Capability::Print, Capability::FileTransfer}; });
  const auto print = ensure_allowed(policy, Capability::Print);
  ASSERT_FALSE(print);
  EXPECT_EQ(print.error().display(), "print is turned off by your organisation's policy");
  EXPECT_EQ(print.error().kind(), NodeError::Kind::Feature);
  EXPECT_EQ(ensure_allowed(policy, Capability::FileTransfer).error().display(),
            "file_transfer is turned off by your organisation's policy");
  EXPECT_TRUE(ensure_allowed(policy, Capability::Clipboard));
}

TEST_F(PolicyHooksTest, ReplacedPolicyIsSeenByEveryCopy) {
  const policy::SharedPolicy copy = policy;
  // Built while the policy is still empty. The same object must refuse "tool.exe" after the
  // replacement, so it may not hold a copy of the rules. The check returns the refusal text, and a
  // false value therefore means the name is allowed.
  const auto check = policy_file_name_check(policy);
  EXPECT_FALSE(check("tool.exe"));
  set([](policy::Policy& p) {
    p.disabled_capabilities = {Capability::Camera};
    p.blocked_extensions = {"exe"};
  });
  EXPECT_FALSE(ensure_allowed(copy, Capability::Camera));
  EXPECT_EQ(check("tool.exe"), "tool.exe: .exe files are blocked by your organisation");
  EXPECT_FALSE(check("notes.txt"));
}

TEST_F(PolicyHooksTest, TextPolicyRefusesSensitiveText) {
  // Without a block list even a card number passes, so the refusal below is due to the rule alone.
  EXPECT_TRUE(check_text_policy(policy, kCard));
  set([](policy::Policy& p) { p.clipboard_block = {"card"}; });
  const auto refused = check_text_policy(policy, std::string("pay with ") + std::string(kCard));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "blocked by your organisation's policy (card number)");
  EXPECT_TRUE(check_text_policy(policy, "nothing to see"));
}

TEST_F(PolicyHooksTest, ClipboardPolicyScansPlainTextAndMarkup) {
  policy::Policy p;
  p.clipboard_block = {"card"};
  // The number is only in the markup, and the plain alternative says "hello". Scanning the plain
  // text alone would let it through.
  const ClipboardContent in_markup{ClipboardContent::Html{"<p>card <b>" + std::string(kCard) + "</b></p>", "hello"}};
  EXPECT_EQ(check_clipboard_policy(p, in_markup), "blocked by your organisation's policy (card number)");
  const ClipboardContent in_text{ClipboardContent::Text{std::string(kCard)}};
  // The result is a refusal text if there is one, so true means blocked here, the reverse of
  // check_text_policy.
  EXPECT_TRUE(check_clipboard_policy(p, in_text));
  // An image has no text to scan and passes even with the rule on.
  const ClipboardContent image{ClipboardContent::ImagePng{{0x89, 0x50, 0x4E, 0x47}}};
  EXPECT_FALSE(check_clipboard_policy(p, image));
  EXPECT_FALSE(check_clipboard_policy(policy::Policy{}, in_markup));
}

TEST_F(PolicyHooksTest, TransferSizeLimitTexts) {
  struct Case {
    std::uint64_t limit;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::optional<std::string> refusal;
  };
  // The message gives whole megabytes of 1,000,000 bytes, rounded down: 1,500,000 shows as 1 MB
  // and 999,999 as 0 MB. The comparison itself uses exact bytes, so 1,500,001 is refused and
  // 1,500,000 is not.
  const std::vector<Case> cases = {
      {1'500'000, {{"a.bin", 1'500'001}}, "larger than your organisation allows (1 MB)"},
      {1'500'000, {{"a.bin", 1'500'000}}, std::nullopt},
      {999'999, {{"a.bin", 1'000'000}}, "larger than your organisation allows (0 MB)"},
      // The limit is on the whole transfer: two files of 80 % each go over it together.
      {1'000'000, {{"a.bin", 800'000}, {"b.bin", 800'000}}, "larger than your organisation allows (1 MB)"},
  };
  for (const auto& c : cases) {
    set([&](policy::Policy& p) { p.max_file_bytes = c.limit; });
    auto inner = std::make_shared<RecordingApprover>();
    PolicyTransferApprover approver(inner, policy);
    const auto answer = run(approver.approve(peer_with_key(1), manifest(c.files)));
    if (c.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
      // The size is checked first; the wrapped approver must not be asked about a transfer that is
      // refused anyway.
      EXPECT_EQ(inner->calls, 0);
    } else {
      EXPECT_TRUE(answer);
      EXPECT_EQ(inner->calls, 1);
    }
  }
}

TEST_F(PolicyHooksTest, TransferAtTheLimitReachesTheFileNameRules) {
  set([](policy::Policy& p) {
    p.max_file_bytes = 1'500'000;
    p.blocked_extensions = {"exe"};
  });
  auto inner = std::make_shared<RecordingApprover>();
  PolicyTransferApprover approver(inner, policy);
  // Exactly at the limit, so the size check passes and the refusal has to come from the extension
  // rule.
  const auto answer = run(approver.approve(peer_with_key(1), manifest({{"setup.exe", 1'500'000}})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "setup.exe: .exe files are blocked by your organisation");
  EXPECT_EQ(inner->calls, 0);
}

TEST_F(PolicyHooksTest, SecondFileBlockedMeansTheWrappedApproverIsNeverAsked) {
  set([](policy::Policy& p) { p.blocked_extensions = {"exe"}; });
  auto inner = std::make_shared<RecordingApprover>();
  PolicyTransferApprover approver(inner, policy);
  // Two names are blocked, and the message names the first in manifest order, "tool.exe" and not
  // "x.exe".
  const auto answer =
      run(approver.approve(peer_with_key(1), manifest({{"readme.txt", 10}, {"tool.exe", 10}, {"x.exe", 1}})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "tool.exe: .exe files are blocked by your organisation");
  EXPECT_EQ(inner->calls, 0);
}

TEST_F(PolicyHooksTest, AllowedTransferGetsTheWrappedAnswerUnchanged) {
  // Builds a result that holds an error. Its text must come back without a policy prefix, so that
  // a full disk is not mistaken for a rule.
  auto inner = std::make_shared<RecordingApprover>(feature::ServiceResult(boost::system::in_place_error, "disk full"));
  PolicyTransferApprover approver(inner, policy);
  const auto answer = run(approver.approve(peer_with_key(1), manifest({{"a.txt", 5}})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "disk full");
  EXPECT_EQ(inner->calls, 1);
}

TEST_F(PolicyHooksTest, ClipboardSinkDeliversOnlyWhatPasses) {
  set([](policy::Policy& p) { p.clipboard_block = {"card"}; });
  auto inner = std::make_shared<RecordingSink>();
  PolicyClipboardSink sink(inner, policy);
  const ClipboardContent markup{ClipboardContent::Html{"<i>" + std::string(kCard) + "</i>", "no digits here"}};
  const auto refused = run(sink.deliver(peer_with_key(1), clipboard::ClipboardItem{markup}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "blocked by your organisation's policy (card number)");
  EXPECT_TRUE(inner->delivered.empty());

  const ClipboardContent image{ClipboardContent::ImagePng{{1, 2, 3}}};
  EXPECT_TRUE(run(sink.deliver(peer_with_key(1), clipboard::ClipboardItem{image})));
  const ClipboardContent text{ClipboardContent::Text{"hello"}};
  EXPECT_TRUE(run(sink.deliver(peer_with_key(1), clipboard::ClipboardItem{text})));
  // One rejected item does not block the sink: the two later ones arrive, in the order they were
  // delivered.
  EXPECT_EQ(inner->delivered, (std::vector<ClipboardContent>{image, text}));
}

TEST_F(PolicyHooksTest, UnlistedFingerprintIsDeclinedWithoutAsking) {
  const auto allowed_peer = peer_with_key(1);
  const auto other_peer = peer_with_key(2);
  std::string listed = identity::key_fingerprint(allowed_peer.public_key);
  // Lower-casing the listed entry shows that the match ignores letter case. The cast to unsigned
  // char is needed because std::tolower is undefined for negative values.
  for (char& c : listed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  set([&](policy::Policy& p) { p.allowed_fingerprints = {listed}; });
  auto inner = std::make_shared<RecordingPrompt>(true);
  PolicyPairingPrompt prompt(inner, policy);

  // Must exist before the refusal, since it can only find what is logged while it is in place.
  log::CaptureSink capture(log::Level::warn);
  EXPECT_FALSE(run(prompt.confirm(other_peer, "111111")));
  EXPECT_TRUE(inner->asked.empty());
  const auto warning = capture.find(kPolicyLogTarget, "pairing refused by organisation policy");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, log::Level::warn);
  EXPECT_EQ(warning->value("peer"), "Kim's phone");

  EXPECT_TRUE(run(prompt.confirm(allowed_peer, "222222")));
  // Only the listed peer's code is there, so the first peer was declined without a question even
  // though this prompt would have said yes.
  EXPECT_EQ(inner->asked, std::vector<std::string>{"222222"});
}

TEST_F(PolicyHooksTest, EmptyFingerprintListAsksTheUser) {
  // An empty list means no restriction, not that nobody may pair. The false comes from the user's
  // answer, as the recorded code shows.
  auto inner = std::make_shared<RecordingPrompt>(false);
  PolicyPairingPrompt prompt(inner, policy);
  EXPECT_FALSE(run(prompt.confirm(peer_with_key(3), "333333")));
  EXPECT_EQ(inner->asked, std::vector<std::string>{"333333"});
}

TEST_F(PolicyHooksTest, InstallWrapsSlotsZeroOneAndFour) {
  auto inbox = std::make_shared<feature::MemoryInbox>();
  auto services = feature::PlatformServices::create(std::make_shared<pairing::FixedPairingPrompt>(true), inbox, 1000);
  // Kept from before the installation so that the same pointer can be expected afterwards.
  const auto link_opener = services.link_opener;
  install_policy_hooks(services, policy);
  EXPECT_NE(dynamic_cast<PolicyPairingPrompt*>(services.pairing_prompt.get()), nullptr);
  EXPECT_NE(dynamic_cast<PolicyClipboardSink*>(services.clipboard_sink.get()), nullptr);
  EXPECT_NE(dynamic_cast<PolicyTransferApprover*>(services.transfer_approver.get()), nullptr);
  EXPECT_EQ(services.link_opener, link_opener);

  // The wrapped default approver still applies its own limit.
  const auto above = run(services.transfer_approver->approve(peer_with_key(1), manifest({{"a.txt", 1001}})));
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(), "transfer of 1001 bytes exceeds the limit");
  set([](policy::Policy& p) { p.clipboard_block = {"card"}; });
  // The rule was set after the hooks were installed, so the refusal also shows that they read the
  // shared policy at each call.
  EXPECT_FALSE(run(services.clipboard_sink->deliver(
      peer_with_key(1), clipboard::ClipboardItem{ClipboardContent{ClipboardContent::Text{std::string(kCard)}}})));
  EXPECT_TRUE(inbox->clipboard_items().empty());
}

}  // namespace
}  // namespace vhb::node

namespace vhb::node {
namespace {

// A name the file-name cleaner changes is tested again as it will be saved.
TEST_F(PolicyHooksTest, ReceivedNamesAreTestedAsTheyWillBeSaved) {
  set([](policy::Policy& p) { p.blocked_extensions = {"exe"}; });
  const struct {
    std::string name;
    std::optional<std::string> refusal;
  } cases[] = {
      {"notes.txt", std::nullopt},
      {"tool.exe", "tool.exe: .exe files are blocked by your organisation"},
      // The extension rules see through trailing dots themselves.
      {"tool.exe.", "tool.exe.: .exe files are blocked by your organisation"},
      {"tool.exe. . ", "tool.exe. . : .exe files are blocked by your organisation"},
      // An invisible character hides the extension until the name is cleaned.
      {"tool.e\u200bxe", "tool.exe: .exe files are blocked by your organisation"},
      {"tool.ex\u202ee", "tool.exe: .exe files are blocked by your organisation"},
      {"notes.txt.", std::nullopt},
  };
  // The refusal quotes the form of the name that matched: "tool.exe." is blocked as sent and keeps
  // its dot in the message, while a name with a hidden character is quoted after cleaning, as
  // "tool.exe".
  const auto check = policy_file_check(policy);
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.name), c.refusal) << c.name;
    // The same names go through the approver as well, so the standalone check and the transfer
    // path cannot drift apart.
    auto inner = std::make_shared<RecordingApprover>();
    PolicyTransferApprover approver(inner, policy);
    const auto answer = run(approver.approve(peer_with_key(1), manifest({{c.name, 10}})));
    // Turns the answer into the same shape as the expectation: success becomes nullopt and an
    // error becomes its text.
    EXPECT_EQ(answer ? std::nullopt : std::optional<std::string>(answer.error()), c.refusal) << c.name;
    EXPECT_EQ(inner->calls, c.refusal ? 0 : 1) << c.name;
  }
}

}  // namespace
}  // namespace vhb::node
