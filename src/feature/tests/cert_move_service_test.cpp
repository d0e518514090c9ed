// A certificate set offered by alpha and received by beta's move service into
// a store in a temporary folder, with a scripted consent on beta.
#include <gtest/gtest.h>

#include <ctime>

#include "codec/api.hpp"
#include "feature/cert_move_service.hpp"
#include "feature/handover_streams.hpp"
#include "feature/tests/cert_doubles.hpp"
#include "feature/tests/handover_doubles.hpp"
#include "platform/civil_date.hpp"
#include "plus/cert_records.hpp"
#include "plus/cert_sets.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::feature::test {
namespace {

namespace fs = std::filesystem;
using protocol::Capability;
using protocol::MessageType;

std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Joins beta's move service to a store under a temporary folder. Tests steer it through two knobs,
// the locator's folder (none means no store) and the consent's answer, then compare the reply, the
// events and the files on disk.
class CertMoveService : public HandoverStreams {
 protected:
  testing::TempDir dir;
  std::shared_ptr<FolderLocator> locator = std::make_shared<FolderLocator>();
  AnsweringConsent consent;
  std::string cert;

  void SetUp() override {
    // Must run before offer(), which copies these bytes into signCert.der.
    cert = made_cert(dir / "cert.der");
    locator->folder = dir / "NPKI";
    b.ctx->services.cert_locator = locator;
  }
  // The subject is deliberately unlike the certificate's own name, so a label or event that
  // trusted the sender's text would show. The file order matters too: the refusal cases drop the
  // key with pop_back and overwrite the certificate as files[0].
  plus::CertOffer offer(std::string key, std::string folder = "cn=ABC()001,ou=x") const {
    return {.subject = "sender's name",
            .ca = "yessign",
            .folder = std::move(folder),
            .files = {{"signCert.der", to_bytes(cert)}, {"signPri.key", to_bytes(key)}}};
  }
  std::pair<Received, std::vector<FeatureEvent>> send(const plus::CertOffer& sent) {
    // A new move object for every offer, so recognising a set sent earlier cannot depend on
    // members kept from the previous call.
    CertificateSetMove move(b.ctx->workers);
    Received received;
    auto events = events_of([&] {
      received = exchange(Capability::CertMove, {outgoing(MessageType::CertOffer, sent)}, [&](FeatureCall& call) {
        return serve_cert_move_handover(call, move, consent, b.ctx->services.cert_locator);
      });
    });
    return {received, events};
  }
  static plus::CertInstallResult answer(const Received& r) {
    // EXPECT with an early return, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.payloads.size(), 1u);
    if (r.payloads.empty()) return {};
    auto decoded = codec::from_cbor<plus::CertInstallResult>(r.payloads[0]);
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : plus::CertInstallResult{};
  }
  fs::path dest() const { return dir / "NPKI" / "yessign" / "USER" / "cn=ABC()001,ou=x"; }
};

// Three offers build on one another: the first installs, the identical second reports the set as
// already there, and the third, differing in its key alone, moves the old set aside before taking
// its place.
TEST_F(CertMoveService, InstallsThenAnswersAlreadyThenKeepsTheReplacedSet) {
  auto [first, first_events] = send(offer("one"));
  // The fields are the installed path, the backup path and the already-there flag.
  EXPECT_EQ(answer(first), (plus::CertInstallResult{dest().string(), std::nullopt, false}));
  EXPECT_EQ(first_events, (std::vector<FeatureEvent>{FeatureEvent{CertReceived{
                              a.info.device_id, "ABC", "yessign", dest().string(), std::nullopt, false}}}));
  // The name and the expiry come from the certificate: CN "ABC()001" is shown as "ABC", and the
  // sender's subject appears nowhere.
  EXPECT_EQ(consent.labels, std::vector<std::string>{"ABC \u00b7 yessign \u00b7 ~2030-01-01"});
  EXPECT_EQ(testing::read_file(dest() / "signPri.key"), "one");

  auto [again, again_events] = send(offer("one"));
  EXPECT_EQ(answer(again), (plus::CertInstallResult{dest().string(), std::nullopt, true}));

  auto [changed, changed_events] = send(offer("two"));
  const auto today = platform::format_civil_date(static_cast<std::uint64_t>(std::time(nullptr)));
  const auto backup = dest().parent_path() / ("cn=ABC()001,ou=x.backup-" + today);
  EXPECT_EQ(answer(changed), (plus::CertInstallResult{dest().string(), backup.string(), false}));
  // The old key must survive in the backup, since replacing a set may not lose the only copy of a
  // private key.
  EXPECT_EQ(testing::read_file(backup / "signPri.key"), "one");
  EXPECT_EQ(testing::read_file(dest() / "signPri.key"), "two");
}

// Every case ends in one error reply, one refusal event and an untouched disk. The labels show how
// far each got: without a key or a store the user is not asked at all. Bytes that are no
// certificate still reach the prompt, without an expiry date; the "ABC" there can only stem from
// the offered folder name.
TEST_F(CertMoveService, RefusalsReplyOnceAndWriteNothing) {
  auto no_key = offer("k");
  no_key.files.pop_back();
  auto not_a_cert = offer("k");
  not_a_cert.files[0].data = to_bytes("random bytes");
  const struct {
    const char* name;
    plus::CertOffer sent;
    bool store;
    bool consent;
    std::vector<std::string> labels;
    std::string reply;
    std::string refused;
  } cases[] = {
      {"no signPri.key",
       no_key,
       true,
       true,
       {},
       "BadRequest: a certificate needs signCert.der and signPri.key",
       "a certificate needs signCert.der and signPri.key"},
      {"no store",
       offer("k"),
       false,
       true,
       {},
       "NotSupported: this device cannot store certificates",
       "not available on that device: no certificate store"},
      {"declined",
       offer("k"),
       true,
       false,
       {"ABC \u00b7 yessign \u00b7 ~2030-01-01"},
       "Rejected: declined by the user",
       "declined on the other device"},
      {"not a certificate",
       not_a_cert,
       true,
       false,
       {"ABC \u00b7 yessign"},
       "Rejected: declined by the user",
       "declined on the other device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    consent.answer = c.consent;
    // The consent is shared by all cases, so labels from the previous one must go before this one
    // is compared.
    consent.labels.clear();
    locator->folder = c.store ? std::optional(dir / "NPKI") : std::nullopt;
    auto [received, events] = send(c.sent);
    EXPECT_EQ(received.seen, (std::vector<std::string>{"peer error " + c.reply, "end"}));
    EXPECT_TRUE(received.payloads.empty());
    EXPECT_EQ(consent.labels, c.labels);
    EXPECT_EQ(events,
              (std::vector<FeatureEvent>{FeatureEvent{FeatureRefused{a.info.device_id, "cert_move", c.refused}}}));
    // Checks for the store's root, not just the set's folder, so even an empty directory left
    // behind would fail.
    EXPECT_FALSE(fs::exists(dir / "NPKI"));
  }
}

// The same system text travels twice with different prefixes: "Internal: " to the peer and "io: "
// in the local event.
TEST_F(CertMoveService, AFailedInstallIsAnsweredWithTheSystemsText) {
  // A file where the store's folder should be: the set cannot be written.
  testing::write_file(dir / "NPKI", "in the way");
  auto [received, events] = send(offer("k"));
  const std::string text = std::make_error_code(std::errc::not_a_directory).message();
  EXPECT_EQ(received.seen, (std::vector<std::string>{"peer error Internal: " + text, "end"}));
  EXPECT_TRUE(received.payloads.empty());
  EXPECT_EQ(events,
            (std::vector<FeatureEvent>{FeatureEvent{FeatureRefused{a.info.device_id, "cert_move", "io: " + text}}}));
  EXPECT_EQ(testing::read_file(dir / "NPKI"), "in the way");
}

// The first message has the wrong type, so the handler ends without a reply or a question: the
// sender sees the stream fail, and one event is recorded locally.
TEST_F(CertMoveService, AStreamWithoutAnOfferGetsNoReply) {
  CertificateSetMove move(b.ctx->workers);
  Received received;
  auto events = events_of([&] {
    received = exchange(
        Capability::CertMove, {outgoing(MessageType::SnippetsSync, plus::CertFile{})},
        [&](FeatureCall& call) { return serve_cert_move_handover(call, move, consent, b.ctx->services.cert_locator); });
  });
  EXPECT_TRUE(received.payloads.empty());
  EXPECT_TRUE(consent.labels.empty());
  EXPECT_EQ(received.seen, std::vector<std::string>{"failed"});
  ASSERT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace vhb::feature::test
