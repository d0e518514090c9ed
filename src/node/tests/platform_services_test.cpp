/*
 * Checks the default set of platform services and the opener that hands links to the browser.
 * PlatformServices::create wires a pairing prompt, a shared in-memory inbox and a transfer size
 * limit into its slots, and the tests call the slots as coroutines driven by a test clock. What
 * goes in through a sink slot is read back from the inbox, which works because slot and fixture
 * share one object. Slots without a real device behind them must answer with a fixed refusal or an
 * empty result. The opener tests put a recording program in place of xdg-open before they open a
 * link.
 */
#include "feature/platform_services.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "node/browser_link_opener.hpp"
#include "node/node_config.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "testing/recording_program.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node {
namespace {

// Only the first id byte is set from `n`, which is enough to make the ids of different peers
// compare unequal.
identity::DeviceInfo peer(std::uint8_t n) {
  identity::DeviceInfo info;
  info.device_id.bytes[0] = n;
  info.device_name = "peer " + std::to_string(n);
  return info;
}

// The size is merely declared and no file content exists, so limits of a terabyte can be tested at
// no cost. The total and the single entry always agree.
transfer::TransferManifest manifest_of(std::uint64_t total) {
  transfer::TransferManifest m;
  m.total_size = total;
  m.files = {transfer::FileEntry{{"a.bin"}, total, std::nullopt}};
  return m;
}

class PlatformServicesTest : public ::testing::Test {
 protected:
  // Runs one task to its end on the fixture's context and clock and returns its result, so each
  // service call below reads like a plain function call.
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on(ioc, clock, std::move(task));
  }

  boost::asio::io_context ioc;
  rt::TestClock clock;
  std::shared_ptr<feature::MemoryInbox> inbox = std::make_shared<feature::MemoryInbox>();
  std::shared_ptr<pairing::PairingPrompt> prompt = std::make_shared<pairing::FixedPairingPrompt>(false);
  // Must stay declared after `prompt` and `inbox`: members are initialised in declaration order,
  // and this initialiser reads both.
  feature::PlatformServices services = feature::PlatformServices::create(prompt, inbox, kDefaultMaxTransferBytes);
};

TEST_F(PlatformServicesTest, CreateFillsEverySlot) {
  EXPECT_EQ(services.pairing_prompt, prompt);
  // The inbox implements several interfaces, and the cast picks the base that the slot's pointer
  // refers to. Equality shows that the slot holds this very inbox and not another instance.
  EXPECT_EQ(services.clipboard_sink.get(), static_cast<feature::ClipboardSink*>(inbox.get()));
  EXPECT_EQ(services.link_opener.get(), static_cast<feature::LinkOpener*>(inbox.get()));
  EXPECT_EQ(services.continue_sink.get(), static_cast<feature::ContinueSink*>(inbox.get()));
  EXPECT_EQ(services.notification_sink.get(), static_cast<feature::NotificationSink*>(inbox.get()));
  EXPECT_TRUE(services.transfer_approver && services.print_backend && services.consent_prompt &&
              services.input_injector && services.camera && services.cert_locator && services.find_device &&
              services.notification_reply && services.screen_locker);
  // A copy shares its services with the source, because the slots are pointers.
  const feature::PlatformServices copy = services;
  EXPECT_EQ(copy.print_backend, services.print_backend);
}

TEST_F(PlatformServicesTest, SizeLimitAcceptsTheLimitAndRefusesOneByteMore) {
  const auto at_limit = run(services.transfer_approver->approve(peer(1), manifest_of(kDefaultMaxTransferBytes)));
  EXPECT_TRUE(at_limit);
  // The limit is inclusive. It is 1099511627776 bytes, so one byte more gives the number in the
  // message below.
  const auto above = run(services.transfer_approver->approve(peer(1), manifest_of(kDefaultMaxTransferBytes + 1)));
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(), "transfer of 1099511627777 bytes exceeds the limit");

  feature::SizeLimitApprover small(1000);
  EXPECT_TRUE(run(small.approve(peer(1), manifest_of(1000))));
  const auto refused = run(small.approve(peer(1), manifest_of(1001)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "transfer of 1001 bytes exceeds the limit");
}

TEST_F(PlatformServicesTest, InboxKeepsItemsInTheOrderReceived) {
  using clipboard::ClipboardContent;
  EXPECT_TRUE(
      run(services.clipboard_sink->deliver(peer(1), clipboard::ClipboardItem{{ClipboardContent::Text{"one"}}})));
  EXPECT_TRUE(run(services.link_opener->open(peer(2), "https://a.example/", "A")));
  // The sender's privacy mark reaches the sink with the content.
  EXPECT_TRUE(run(
      services.clipboard_sink->deliver(peer(2), clipboard::ClipboardItem{{ClipboardContent::Text{"two"}}, 5, true})));
  clipboard::ContinueContext context;
  context.url = "https://b.example/";
  EXPECT_TRUE(run(services.continue_sink->deliver(peer(3), context)));
  EXPECT_TRUE(run(services.link_opener->open(peer(1), "https://c.example/", std::nullopt)));
  feature::Notification first{.app = "Mail", .app_id = "m", .posted_at = 1};
  feature::Notification second{.app = "Chat", .app_id = "c", .posted_at = 2};
  EXPECT_TRUE(run(services.notification_sink->show(peer(4), first)));
  EXPECT_TRUE(run(services.notification_sink->show(peer(1), second)));
  // Neither notification above sets a key, so this dismiss matches nothing; it still succeeds, and
  // both entries must remain in the list below.
  EXPECT_TRUE(run(services.notification_sink->dismiss(peer(1), "k")));

  // The third field is the privacy mark. The first entry leaves it at its default because its item
  // carried none.
  const std::vector<feature::MemoryInbox::ClipboardEntry> clips = {
      {peer(1).device_id, ClipboardContent{ClipboardContent::Text{"one"}}},
      {peer(2).device_id, ClipboardContent{ClipboardContent::Text{"two"}}, true}};
  EXPECT_EQ(inbox->clipboard_items(), clips);
  // Links from different peers share one list in order of arrival; they are not grouped or sorted
  // by sender, so peer 2 comes before peer 1.
  const std::vector<feature::MemoryInbox::LinkEntry> links = {{peer(2).device_id, "https://a.example/", "A"},
                                                              {peer(1).device_id, "https://c.example/", std::nullopt}};
  EXPECT_EQ(inbox->links(), links);
  const std::vector<feature::MemoryInbox::ContinueEntry> continues = {{peer(3).device_id, context}};
  EXPECT_EQ(inbox->continue_contexts(), continues);
  const std::vector<feature::MemoryInbox::NotificationEntry> notes = {{peer(4).device_id, first},
                                                                      {peer(1).device_id, second}};
  EXPECT_EQ(inbox->notifications(), notes);
}

TEST_F(PlatformServicesTest, InboxListsKeepTheNewestEntries) {
  // Two more links than the list holds are opened, numbered 0 to limit + 1. Numbers 0 and 1 must
  // drop out, which leaves 2 at the front and limit + 1 at the back.
  for (std::size_t i = 0; i < feature::MemoryInbox::kInboxListLimit + 2; ++i) {
    run(inbox->open(peer(1), "https://a.example/" + std::to_string(i), std::nullopt));
  }
  const auto links = inbox->links();
  ASSERT_EQ(links.size(), feature::MemoryInbox::kInboxListLimit);
  EXPECT_EQ(links.front().url, "https://a.example/2");
  EXPECT_EQ(links.back().url, "https://a.example/" + std::to_string(feature::MemoryInbox::kInboxListLimit + 1));
}

TEST_F(PlatformServicesTest, ConsentIsNoWhateverTheDetail) {
  EXPECT_FALSE(run(services.consent_prompt->ask(peer(1), protocol::Capability::Camera)));
  // Neither an empty detail nor one that reads like a yes may change the answer.
  for (const std::string detail : {"", "certificate of Kim", "yes please"}) {
    EXPECT_FALSE(run(services.consent_prompt->ask_with_detail(peer(1), protocol::Capability::CertMove, detail)));
  }
}

TEST_F(PlatformServicesTest, NotOnThisDeviceDefaults) {
  EXPECT_FALSE(services.print_backend->available());
  // Having no printers is a successful, empty answer; only an attempt to print is an error.
  const auto printers = run(services.print_backend->list_printers());
  ASSERT_TRUE(printers);
  EXPECT_TRUE(printers->empty());
  const auto printed = run(services.print_backend->print(print::PrintJob{}));
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "printing is not available on this device");

  EXPECT_FALSE(services.input_injector->available());
  const auto injected = run(services.input_injector->inject({feature::InputEvent{feature::InputEvent::Unknown{}}}));
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "remote input is not supported on this device");
  // Finishing succeeds even though injecting was refused, so a caller can end its input session
  // without a special case.
  EXPECT_TRUE(run(services.input_injector->finish()));

  EXPECT_FALSE(services.camera->available());
  auto camera = run(services.camera->start(feature::CameraParams{}));
  ASSERT_FALSE(camera);
  EXPECT_EQ(camera.error(), "this device has no camera");

  EXPECT_FALSE(services.cert_locator->npki_folder());

  EXPECT_FALSE(run(services.find_device->ring(10, "where are you")));
  const auto located = run(services.find_device->locate());
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), "location is not available on this device");

  const auto replied = run(services.notification_reply->reply("k", "ok"));
  ASSERT_FALSE(replied);
  EXPECT_EQ(replied.error(), "this device cannot reply to notifications");
  // Unlike a reply, a dismiss is accepted here, so dismissing from a peer works on a device that
  // cannot reply.
  EXPECT_TRUE(run(services.notification_reply->dismiss("k")));

  EXPECT_FALSE(services.screen_locker->can_lock());
  const auto locked = run(services.screen_locker->lock());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().display(), "this device cannot be locked remotely");

  // The refusal comes from the fixture's prompt, which was built with `false`, and not from a
  // default of the services.
  EXPECT_FALSE(run(services.pairing_prompt->confirm(peer(1), "123456")));
}

TEST_F(PlatformServicesTest, ReleasedDocumentsAreDeletedAtOnce) {
  testing::TempDir temp;
  const auto spool = temp.path() / "doc.pdf";
  testing::write_file(spool, "%PDF-1.7");
  // A plain call and not a task: the file must be gone when it returns, which the next line checks
  // without running the context.
  services.print_backend->release_document(spool);
  EXPECT_FALSE(std::filesystem::exists(spool));
  services.print_backend->release_document(spool);  // already gone: ignored
}

TEST_F(PlatformServicesTest, TheBrowserLinkOpenerHandsTheCheckedLinkToXdgOpen) {
  testing::RecordingProgram xdg_open("xdg-open");
  BrowserLinkOpener opener;
  EXPECT_TRUE(run(opener.open(peer(1), "https://Example.com", std::string("a title"))));
  // The length is explicit because the text contains a NUL, at which a plain literal would be cut
  // to "1". It counts 1 for the digit, 1 for the NUL, 20 for the link and 1 for the newline, 23 in
  // all. The link arrives with its host in lower case and a slash added, and the title is not
  // passed on.
  EXPECT_EQ(xdg_open.recorded(1), std::string("1\0https://example.com/\n", 23));
  // The scheme is refused by the opener itself, with an error that names it.
  auto refused = run(opener.open(peer(1), "javascript:alert(1)", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only http and https links can be opened (got javascript)");
}

TEST_F(PlatformServicesTest, ALinkNothingHereOpensFailsWithTheOpenersWord) {
  // xdg-open ends at once with status 3 when it finds no browser.
  testing::RecordingProgram xdg_open("xdg-open", 3);
  BrowserLinkOpener opener;
  auto failed = run(opener.open(peer(1), "https://example.com", std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open browser: no program here opens links (xdg-open ended with status 3)");
  // With the program hidden it cannot be started at all, so the error is the system's own text
  // instead of an exit status.
  xdg_open.hide();
  auto missing = run(opener.open(peer(1), "https://example.com", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not open browser: No such file or directory");
}

}  // namespace
}  // namespace vhb::node
