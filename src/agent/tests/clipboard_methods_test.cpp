// The clipboard, link, continue and Ra Ruda methods between an agent and a second node
// over TCP on loopback, and the clipboard history's methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "agent/dispatch.hpp"
#include "agent/request_helpers.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/os_clipboard.hpp"
#include "clipboard/png_image.hpp"
#include "drop/drop_store.hpp"
#include "node/browser_link_opener.hpp"
#include "node/desktop_clipboard_sink.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "testing/drive.hpp"
#include "testing/recording_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "trust/grant.hpp"

namespace vhb::agent::test {
namespace {

using clipboard::ClipboardContent;
using protocol::Capability;

// Joins an agent, alpha, to a plain node, beta. Requests go in at alpha as JSON text, and the
// tests read the outcome from beta's inbox, history, store and events. The Ra Ruda capability is
// not granted here; tests that drop something on beta grant it themselves.
class ClipboardMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    a.node.seed_trust(b.info);
    b.seed_trust(a.node.info);
    ASSERT_EQ(a.start(ioc), std::nullopt);
    ASSERT_EQ(b.start(ioc), std::nullopt);
    ASSERT_TRUE(a.agent->node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()));
    for (const auto kind : {Capability::Clipboard, Capability::Url, Capability::Continue}) {
      ASSERT_TRUE(b.node->trust.set_grant(a.node.info.device_id, kind, trust::Grant::Allow));
    }
    // await_items counts history entries as well as inbox items, so with the history off it would
    // wait until its time runs out.
    b.node->features.handover.clipboard_history->set_enabled(true);
    // Subscribed before the test body runs, so that a refusal raised during a request is still in
    // the queue when the test looks.
    events = b.node->subscribe();
  }
  void TearDown() override {
    a.stop(ioc);
    // The node is missing when SetUp stopped before beta's start, since a failed ASSERT ends SetUp
    // but not the teardown.
    if (b.node) testing::block_on_real(ioc, node::shutdown_node(*b.node));
  }

  // Tests write {beta} where the device id belongs, since the id is known only at run time. The
  // search begins again from the start after each replacement, because the text has changed its
  // length, and ends when no placeholder is left.
  DispatchResult call(std::string request) {
    const std::string name = "{beta}";
    for (auto at = request.find(name); at != std::string::npos; at = request.find(name)) {
      request.replace(at, name.size(), identity::encode_device_id(b.info.device_id));
    }
    return testing::block_on_real(ioc, handle_agent_request(a.agent, nlohmann::json::parse(request)));
  }
  // Lets beta's handlers run for a moment, for checks that nothing arrives.
  void settle() {
    // The condition never holds, so the loop runs for the full 200 ms.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(200));
  }
  // Runs until beta holds `count` received clipboard items (bounded): its
  // handlers decode and record on the worker pool, which a loaded machine slows.
  void await_items(std::size_t count) {
    // Both places are checked because an item in the inbox need not be in the history yet.
    await([&] {
      return b.inbox->clipboard_items().size() >= count &&
             b.node->features.handover.clipboard_history->entries().size() >= count;
    });
  }
  // A timeout is not reported from here; the caller's next assertion has to notice that the
  // awaited state is missing.
  void await(const std::function<bool()>& done) { testing::run_until_real(ioc, done, std::chrono::seconds(20)); }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  node::test::TestNode b{"beta"};
  rt::BroadcastReceiver<node::NodeEvent> events;
};

// The text goes through nlohmann::json for its quotes and escapes, while {beta} is left for call()
// to fill in.
std::string send_clipboard(const std::string& text) {
  return R"({"method": "send_clipboard", "params": {"device": "{beta}", "text": )" + nlohmann::json(text).dump() + "}}";
}

TEST_F(ClipboardMethods, TextsAndLinksArriveAsTheirKind) {
  // A text counts as a link when the link is all there is apart from surrounding spaces; it then
  // arrives trimmed and with its host in lower case. A link inside a sentence stays text,
  // unchanged.
  const struct {
    std::string text;
    ClipboardContent arrived;
  } cases[] = {
      {"hello there", {ClipboardContent::Text{"hello there"}}},
      {"  https://Example.com/a  ", {ClipboardContent::Url{"https://example.com/a"}}},
      {"see https://example.com/a", {ClipboardContent::Text{"see https://example.com/a"}}},
  };
  std::size_t sent_count = 0;
  for (const auto& c : cases) {
    auto sent = call(send_clipboard(c.text));
    ASSERT_TRUE(sent) << c.text << ": " << sent.error();
    EXPECT_EQ(*sent, nullptr);
    // Waiting after each send keeps back() the item of this very row.
    await_items(++sent_count);
    ASSERT_FALSE(b.inbox->clipboard_items().empty());
    EXPECT_EQ(b.inbox->clipboard_items().back().content, c.arrived) << c.text;
  }
  EXPECT_EQ(b.inbox->clipboard_items().size(), 3u);
  // What beta kept, newest first, through alpha's own history methods below.
  EXPECT_EQ(b.node->features.handover.clipboard_history->entries().size(), 3u);
}

TEST_F(ClipboardMethods, RefusalsBeforeAnyStream) {
  policy::Policy blocking;
  // The card number is found although spaces divide its digits. The refusal names the kind of
  // content, not the content itself.
  blocking.clipboard_block = {"card"};
  a.agent->node->policy.replace(blocking);
  auto refused = call(send_clipboard("pay with 4111 1111 1111 1111"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "blocked by your organisation's policy (card number)");
  EXPECT_FALSE(a.agent->node->connections->session(b.info.device_id).has_value());  // never dialled
  // Lifts the block again, so that the refusals that follow have causes of their own.
  a.agent->node->policy.replace(policy::Policy{});

  // Without a text, the clipboard of a computer that has none to read.
  auto bare = call(R"({"method": "send_clipboard", "params": {"device": "{beta}", "text": ""}})");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "this computer's clipboard cannot be read here");
  // Puts in a reader that reaches a clipboard but finds nothing on it, which has to give a
  // different message from a clipboard that cannot be read.
  a.agent->clipboard_reader = [] {
    using R = boost::system::result<ClipboardContent, ClipboardReadFailure>;
    return R(boost::system::in_place_error, ClipboardReadFailure{ClipboardReadFailure::Kind::empty, {}});
  };
  bare = call(R"({"method": "send_clipboard", "params": {"device": "{beta}"}})");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "the clipboard is empty");

  // A link with credentials: connected, then refused before a stream.
  auto link = call(R"({"method": "send_url", "params": {"device": "{beta}", "url": "https://u:p@a.example/"}})");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "session: protocol: links with embedded credentials are refused");
  // An empty inbox proves nothing until beta has had time to handle whatever might have been sent.
  settle();
  EXPECT_TRUE(b.inbox->links().empty());
  EXPECT_TRUE(b.inbox->clipboard_items().empty());
}

TEST_F(ClipboardMethods, TheDesktopClipboardReceivesAndIsSent) {
  testing::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  // Start-up's choice: the slot keeps its provider unless the display can be reached.
  feature::PlatformServices services = b.node->features.services;
  // services is a copy, so trying out displays does not touch the running node; it gets the
  // desktop sink by the assignment further down. The old sink is kept for comparison and for
  // putting it back later.
  const auto inbox_sink = services.clipboard_sink;
  EXPECT_EQ(testing::block_on_real(ioc, node::use_desktop_clipboard(services, b.node->workers, ":9999")), nullptr);
  EXPECT_EQ(services.clipboard_sink, inbox_sink);
  auto desktop = testing::block_on_real(ioc, node::use_desktop_clipboard(services, b.node->workers, xvfb.name()));
  ASSERT_NE(desktop, nullptr);
  ASSERT_NE(dynamic_cast<node::SystemClipboardSink*>(services.clipboard_sink.get()), nullptr);

  b.node->features.services.clipboard_sink = services.clipboard_sink;
  ASSERT_TRUE(call(send_clipboard("to the desktop")));
  // The item now goes to the screen's clipboard and not to the inbox, so await_items would never
  // be satisfied; a fixed wait takes its place.
  settle();
  auto on_screen = desktop->read_os_clipboard();
  ASSERT_TRUE(on_screen) << on_screen.error().display();
  EXPECT_EQ(on_screen->content, (ClipboardContent{ClipboardContent::Text{"to the desktop"}}));
  EXPECT_EQ(b.node->features.handover.clipboard_history->entries().size(), 1u);

  // Sent from that clipboard without a text; a private item is not sent.
  b.node->features.services.clipboard_sink = inbox_sink;
  a.agent->clipboard_reader = desktop_clipboard_reader(desktop);
  ASSERT_TRUE(call(R"({"method": "send_clipboard", "params": {"device": "{beta}"}})"));
  await([&] { return !b.inbox->clipboard_items().empty(); });
  ASSERT_EQ(b.inbox->clipboard_items().size(), 1u);
  EXPECT_EQ(b.inbox->clipboard_items().back().content, on_screen->content);
  // The final true marks the item as private. The mark has to survive the trip through the X
  // clipboard for the reader to refuse the item.
  ASSERT_TRUE(
      desktop->write_os_clipboard(clipboard::ClipboardItem{ClipboardContent{ClipboardContent::Text{"pin"}}, 1, true}));
  auto refused = call(R"({"method": "send_clipboard", "params": {"device": "{beta}"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the clipboard holds content a password manager marked as private "
            "(ExcludeClipboardContentFromMonitorProcessing); it was not sent");
  a.agent->clipboard_reader = nullptr;  // its display goes with the test
}

TEST_F(ClipboardMethods, RichTextAndImagesFromTheLocalClipboard) {
  // Four bytes a pixel make 300 * 150 * 4 = 180000 bytes of input, and SIZE_MAX leaves the encoder
  // without a practical size limit.
  const auto png = *clipboard::encode_png_rgba(300, 150, std::vector<std::uint8_t>(300 * 150 * 4, 200), SIZE_MAX);
  // The onclick attribute is there to be removed: the first item must arrive without it but with
  // its bold tag, and the image must arrive byte for byte.
  std::vector<ClipboardContent> copied = {
      {ClipboardContent::Html{"<p onclick=x>Hi <b>there</b></p>", "Hi there"}},
      {ClipboardContent::ImagePng{png}},
  };
  for (const auto& content : copied) {
    // The content is captured by value, because the agent keeps this reader after the loop
    // variable is gone.
    a.agent->clipboard_reader = [content] {
      return boost::system::result<ClipboardContent, ClipboardReadFailure>(content);
    };
    auto sent = call(R"({"method": "send_clipboard", "params": {"device": "{beta}"}})");
    ASSERT_TRUE(sent) << sent.error();
  }
  await_items(2);
  const auto applied = b.inbox->clipboard_items();
  ASSERT_EQ(applied.size(), 2u);
  // Both nodes take every kind: the rich text keeps its markup, made safe.
  EXPECT_EQ(applied[0].content, (ClipboardContent{ClipboardContent::Html{"<p>Hi <b>there</b></p>", "Hi there"}}));
  EXPECT_EQ(applied[1].content, copied[1]);

  // beta's history as its own agent methods would show it.
  const auto entries = b.node->features.handover.clipboard_history->entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come newest first, so the image, sent last, is entry 0. It has a size and a thumbnail
  // in place of a text.
  const auto image = clipboard_history_item_from_entry(entries[0]);
  EXPECT_EQ(image.kind, "image");
  EXPECT_EQ(image.text, std::nullopt);
  EXPECT_EQ(image.width, 300u);
  EXPECT_EQ(image.height, 150u);
  EXPECT_TRUE(image.thumbnail->starts_with("data:image/png;base64,iVBORw0KGgo"));
  const auto rich = clipboard_history_item_from_entry(entries[1]);
  // For rich text the history item shows the plain form, without the markup.
  EXPECT_EQ(rich.kind, "html");
  EXPECT_EQ(rich.text, "Hi there");
}

TEST_F(ClipboardMethods, ALinkReachesTheBrowserOpener) {
  // Takes the place of xdg-open and writes down how it was called: the number of arguments, a zero
  // byte, the argument and a line end. The leading 1 thus shows that the link was not split.
  testing::RecordingProgram xdg_open("xdg-open");
  b.node->features.services.link_opener = std::make_shared<node::BrowserLinkOpener>();
  auto sent =
      call(R"({"method": "send_url", "params": {"device": "{beta}", "url": " HTTPS://A.example/x?q=$(id);`x` "}})");
  ASSERT_TRUE(sent) << sent.error();
  // One argument, the normalised link; the shell's characters mean nothing to it.
  EXPECT_EQ(xdg_open.recorded(1), std::string("1") + '\0' + "https://a.example/x?q=$(id);`x`\n");
}

TEST_F(ClipboardMethods, ALinkNothingOpensThereFailsHereAndIsToldThere) {
  // The 3 is the exit status the program ends with, and it has to come back in alpha's error text.
  testing::RecordingProgram xdg_open("xdg-open", 3);  // finds no browser
  b.node->features.services.link_opener = std::make_shared<node::BrowserLinkOpener>();
  // A receiver of its own, taken before the request, so that it holds what beta reports about this
  // link.
  auto events = b.node->subscribe();
  auto sent = call(R"({"method": "send_url", "params": {"device": "{beta}", "url": "https://a.example/"}})");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("could not open browser: no program here opens links (xdg-open ended with status 3)"),
            std::string::npos)
      << sent.error();
  bool told = false;
  testing::run_until_real(ioc, [&] {
    // Each pass empties the queue. The result is kept in told, since other events may come before
    // or after the refusal.
    for (auto e = events.try_recv(); e; e = events.try_recv()) {
      if (const auto* refused = std::get_if<node::NodeEvent::FeatureRefused>(&e->value))
        told = told || (refused->feature == "url" && refused->reason.starts_with("could not open browser: "));
    }
    return told;
  });
  EXPECT_TRUE(told);
}

TEST_F(ClipboardMethods, HistoryMethods) {
  auto listed = call(R"({"method": "clipboard_history"})");
  ASSERT_TRUE(listed) << listed.error();
  // A history that is switched off answers with an empty list and not with an error.
  EXPECT_EQ(*listed, nlohmann::json::array());
  EXPECT_EQ(a.agent->get_state().clipboard_history, false);
  auto on = call(R"({"method": "set_clipboard_history", "params": {"enabled": true}})");
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, true);
  EXPECT_EQ(a.agent->get_state().clipboard_history, true);
  clipboard::ClipboardItem item{{ClipboardContent::Url{"https://a.example/"}}, 77, false};
  // Recorded straight into alpha's history without a transfer; the 77 is the copy time that must
  // reappear as copied_at.
  a.agent->node->features.handover.clipboard_history->record(b.info.device_id, item);
  listed = call(R"({"method": "clipboard_history"})");
  ASSERT_TRUE(listed);
  // Compared as text, so a field that does not apply to a link, such as a width or a thumbnail,
  // must be left out entirely and not sent as null.
  EXPECT_EQ(listed->dump(), R"([{"copied_at":77,"from":")" + identity::encode_device_id(b.info.device_id) +
                                R"(","kind":"url","text":"https://a.example/"}])");
  auto off = call(R"({"method": "set_clipboard_history", "params": {"enabled": false}})");
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, false);
  // Switching the history off also takes the recorded item out of the list.
  EXPECT_EQ(*call(R"({"method": "clipboard_history"})"), nlohmann::json::array());
}

TEST_F(ClipboardMethods, ContinueRows) {
  // A page belongs to a PDF: beside a link it is dropped, so page 4 arrives as none. For a PDF, a
  // missing page and page 0 both become 1, and 7 stays 7. Giving both a link and a PDF, or
  // neither, is refused.
  const struct {
    std::string params;
    std::string error;  // empty: delivered
    std::optional<std::uint32_t> page;
  } cases[] = {
      {R"("url": "https://a.example/doc")", "", std::nullopt},
      {R"("url": "https://a.example/doc", "page": 4)", "", std::nullopt},
      {R"("pdf": "report.pdf")", "", 1},
      {R"("pdf": "report.pdf", "page": 0)", "", 1},
      {R"("pdf": "report.pdf", "page": 7)", "", 7},
      {R"("url": "https://a.example/", "pdf": "x.pdf")", "provide a URL or a PDF name", std::nullopt},
      {R"("page": 3)", "provide a URL or a PDF name", std::nullopt},
      {R"("url": "ftp://a.example/")",
       "session: peer error BadRequest: only http and https links can be opened (got ftp)", std::nullopt},
  };
  std::size_t delivered = 0;
  for (const auto& c : cases) {
    auto sent = call(R"({"method": "send_continue", "params": {"device": "{beta}", )" + c.params + "}}");
    if (c.error.empty()) {
      ASSERT_TRUE(sent) << c.params << ": " << sent.error();
      // delivered still holds the count from before this row, so the wait ends with one context
      // more than that.
      await([&] { return b.inbox->continue_contexts().size() > delivered; });
      const auto contexts = b.inbox->continue_contexts();
      ASSERT_EQ(contexts.size(), ++delivered) << c.params;
      EXPECT_EQ(contexts.back().context.page, c.page) << c.params;
      EXPECT_EQ(contexts.back().context.source_device, a.node.info.device_id);
    } else {
      // The errors tell where a row failed: the ftp link reached beta, which answered with a peer
      // error, while the two rows without a usable target carry no session prefix.
      ASSERT_FALSE(sent) << c.params;
      EXPECT_EQ(sent.error(), c.error) << c.params;
    }
  }
}

TEST_F(ClipboardMethods, DropTextGoesAsLinkOrText) {
  // The fixture's grants leave this capability out, and beta would not take a drop without it.
  ASSERT_TRUE(b.node->trust.set_grant(a.node.info.device_id, Capability::MyDrop, trust::Grant::Allow));
  // The same rule as for the clipboard, with one more case: a space inside the address makes the
  // whole a text, stored exactly as written.
  const struct {
    std::string text;
    std::string kind;
    std::string stored;
  } cases[] = {
      {"  https://A.example/p  ", "url", "https://a.example/p"},
      {"https://a.example/a b", "text", "https://a.example/a b"},
      {"a note", "text", "a note"},
  };
  for (const auto& c : cases) {
    auto sent = call(R"({"method": "drop_text", "params": {"device": "{beta}", "text": )" +
                     nlohmann::json(c.text).dump() + "}}");
    ASSERT_TRUE(sent) << c.text << ": " << sent.error();
    // Read right after the reply without waiting, so this relies on beta having stored the item
    // before it answers. The newest item is at the front.
    const auto items = b.node->drop_store->list_drop_items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().content.kind(), c.kind) << c.text;
    // At most one of the two pointers is set, depending on which kind was stored; for any other
    // kind the comparison is made with an empty string.
    const auto* text = std::get_if<drop::DropContent::Text>(&items.front().content.value);
    const auto* link = std::get_if<drop::DropContent::Url>(&items.front().content.value);
    EXPECT_EQ(text ? text->text : link ? link->url : "", c.stored) << c.text;
  }
  policy::Policy blocking;
  blocking.clipboard_block = {"card"};
  a.agent->node->policy.replace(blocking);
  auto refused = call(R"({"method": "drop_text", "params": {"device": "{beta}", "text": "4111 1111 1111 1111"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "blocked by your organisation's policy (card number)");
  // Still the three items of the rows above: the blocked text did not reach the store.
  EXPECT_EQ(b.node->drop_store->list_drop_items().size(), 3u);
}

TEST_F(ClipboardMethods, DropFilesIntoAStoreThatFillsAfterTheSecond) {
  ASSERT_TRUE(b.node->trust.set_grant(a.node.info.device_id, Capability::MyDrop, trust::Grant::Allow));
  auto store = b.node->drop_store;
  // Leaves exactly two places free: were the limit 10, i would run from 0 to 7 and add 8 items.
  // Adding 2 to i instead of taking it from the limit keeps the unsigned arithmetic from wrapping.
  // The 600 s lifetime keeps the fillers in place during the test.
  for (std::size_t i = 0; i + 2 < drop::kDropItemLimit; ++i) ASSERT_TRUE(store->add_drop_text("t", std::nullopt, 600));
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    testing::write_file(dir / name, std::string("content of ") + name);
    paths.push_back((dir / name).string());
  }
  auto request = [&](const std::vector<std::string>& p) {
    return call(R"({"method": "drop_files", "params": {"device": "{beta}", "paths": )" + nlohmann::json(p).dump() +
                "}}");
  };
  auto sent = request(paths);
  ASSERT_TRUE(sent) << sent.error();
  // The reply counts the files sent, not those stored, so it says 3 although the last one is about
  // to be refused.
  EXPECT_EQ((*sent)["files"], 3);
  // Beta receives all three files, then stores them one by one: the refusal
  // of the third is the push's end.
  bool refused = false;
  // Once this refusal has come, the outcome of the push is settled and the store can be inspected.
  await([&] {
    for (auto event = events.try_recv(); event; event = events.try_recv()) {
      refused = refused || std::holds_alternative<node::NodeEvent::FeatureRefused>(event->value);
    }
    return refused;
  });
  ASSERT_TRUE(refused);
  const auto items = store->list_drop_items();
  ASSERT_EQ(items.size(), drop::kDropItemLimit);
  std::vector<std::string> stored;
  // The fillers are texts, so picking out the file items leaves what came from this push.
  for (const auto& item : items) {
    if (std::holds_alternative<drop::DropContent::File>(item.content.value)) stored.push_back(item.name);
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"one.txt", "two.txt"}));
  // The folder is counted apart from the item list, since a file left on disk without an item
  // would not show in the list.
  std::size_t kept_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store->drop_files_dir())) {
    kept_files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(kept_files, 2u) << "the refused file is not kept";

  const struct {
    std::vector<std::string> paths;
    std::string error;
  } failures[] = {
      {{}, "ra ruda: transfer: invalid manifest: nothing to send"},
      {{(dir / "missing").string()},
       "ra ruda: transfer: io: " + (dir / "missing").string() + ": No such file or directory"},
  };
  // Beta's store is still full here, yet both requests report what is wrong with alpha's own
  // paths, so they fail before the store matters.
  for (const auto& f : failures) {
    auto refused = request(f.paths);
    ASSERT_FALSE(refused) << f.error;
    EXPECT_EQ(refused.error(), f.error);
  }
}

TEST_F(ClipboardMethods, MyDropRemoveAndOpenPathRows) {
  // This is alpha's own store: listing and removing work on the local items, and beta serves
  // merely as the sender's id.
  auto store = a.agent->node->drop_store;
  auto kept = store->add_drop_text("kept", b.info.device_id, 600);
  ASSERT_TRUE(kept);
  auto listed = call(R"({"method": "my_drop"})");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], kept->id);
  const std::string remove = R"({"method": "remove_drop_item", "params": {"id": ")" + kept->id + R"("}})";
  auto removed = call(remove);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, nullptr);
  // Removing the same id twice is an error the second time, not a silent success.
  removed = call(remove);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "not found");
  EXPECT_EQ(*call(R"({"method": "my_drop"})"), nlohmann::json::array());

  testing::RecordingProgram xdg_open("xdg-open");
  // No session bus: a received program is shown by opening its folder, and
  // nothing reaches the file manager of whoever runs the tests.
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // A folder outside the download folder, for a file that exists but was not received.
  testing::TempDir elsewhere;
  testing::write_file(elsewhere / "f.txt", "x");
  // The path is taken from the node's own configuration, as that folder decides what counts as
  // received. It may not exist yet, so it is created first.
  const auto received = a.agent->node->config.download_dir / "r.txt";
  std::filesystem::create_directories(received.parent_path());
  testing::write_file(received, "x");
  const auto program = a.agent->node->config.download_dir / "r.exe";
  testing::write_file(program, "MZ");
  // An empty error means the path is opened. The missing file lies outside the download folder
  // too, but is reported as not existing, so existence is looked at before the place.
  const struct {
    std::string path;
    std::string error;
  } rows[] = {
      {"https://a.example/", ""},
      {received.string(), ""},
      {program.string(), ""},
      {(elsewhere / "f.txt").string(), "only received files can be opened from here"},
      {(elsewhere / "missing").string(), "No such file or directory"},
  };
  for (const auto& row : rows) {
    auto opened = call(R"({"method": "open_path", "params": {"path": )" + nlohmann::json(row.path).dump() + "}}");
    if (row.error.empty()) {
      EXPECT_TRUE(opened) << row.path << ": " << opened.error();
    } else {
      ASSERT_FALSE(opened) << row.path;
      EXPECT_EQ(opened.error(), row.error) << row.path;
    }
  }
  // The openers run detached, so their records may land in any order. A
  // text file opens itself; a program is never started, only its folder opens.
  const std::vector<std::string> expected = {std::string("1") + '\0' + "https://a.example/",
                                             std::string("1") + '\0' + received.string(),
                                             std::string("1") + '\0' + program.parent_path().string()};
  std::vector<std::string> lines;
  // Three of the five rows reach an opener, hence three records. getline takes off each line end,
  // which is why the expected strings have none.
  std::istringstream recorded(xdg_open.recorded(3));
  for (std::string line; std::getline(recorded, line);) lines.push_back(line);
  std::ranges::sort(lines);
  auto sorted = expected;
  std::ranges::sort(sorted);
  // Comparing the whole sorted lists also shows that the two refused paths were not handed to an
  // opener in these records.
  EXPECT_EQ(lines, sorted);
}

}  // namespace
}  // namespace vhb::agent::test
