/*
 * Drives the shell's commands as the page does, by name and with JSON arguments, and compares the
 * reply texts. A Harness supplies the context the commands run in; its callbacks write down
 * addresses, windows and emitted events instead of acting on them. Other cases call the helpers
 * directly: the relay's events, the --send paths, the URL opener. Those that involve desktop tools
 * put small scripts on PATH and compare what the scripts were given or what was made of their
 * output, so they change the environment of the whole process while they run.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/command_context.hpp"
#include "shell/notices.hpp"
#include "shell/relay_event.hpp"
#include "shell_core/send_args.hpp"
#include "testing/recording_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

using nlohmann::json;

// The callbacks in the context capture this, so a Harness must stay where it was built. Members
// are destroyed in reverse order: the context goes first, then the lists its callbacks write to,
// and last the io_context whose executor it holds.
struct Harness {
  boost::asio::io_context io;
  std::vector<std::string> opened;
  std::vector<std::string> web_windows;
  std::vector<std::string> emitted;
  CommandContext context;
  Harness(std::optional<SendRequest> pending = {}) {
    // Keys kept in memory: these cases never reach a provider.
    context.ai = std::make_shared<ai::AiState>(io.get_executor(), ai::memory_ai_key_store(), "/nonexistent/vhb-data",
                                               ai::AiEvents{});
    // Edge control without an input hook, and with a node that refuses every request by its method
    // name. Its events land in emitted as the name, a space and the payload.
    context.edge = std::make_shared<edge::EdgeControl>(
        io.get_executor(), edge::edge_platform_without_hook("no hook here"),
        [](agent::Request request) -> rt::Task<boost::system::result<json, std::string>> {
          co_return boost::system::result<json, std::string>(boost::system::in_place_error,
                                                             std::string(request.method_name()) + " refused");
        },
        [this](const std::string& name, const std::string& payload) { emitted.push_back(name + " " + payload); });
    context.open_ai_web = [this](const std::string& label, const std::string& url,
                                 const std::string& title) -> boost::system::result<void, std::string> {
      // Joined into one string, so a case can check label, address and title with a single
      // comparison.
      web_windows.push_back(label + " " + url + " " + title);
      return {};
    };
    context.io = io.get_executor();
    context.shell = std::make_shared<Shell>("/nonexistent/desktop-shell.json", default_shell_prefs());
    // A back end of this process with nothing set up in it. The pending request goes to the
    // bridge, which is where take_pending_send finds it.
    context.bridge = std::make_shared<Bridge>(agent::Backend{agent::Backend::Local{}}, std::move(pending));
    context.open_url = [this](const std::string& url) -> boost::system::result<void, std::string> {
      opened.push_back(url);
      return {};
    };
  }
  // Runs one command to its end and returns its reply. A handler may answer at once or from a
  // coroutine on io, so the context is run until it has no work left. The callback writes to a
  // local variable, so the answer has to come before this returns.
  CommandReply invoke(std::string_view name, const json& args) {
    std::optional<CommandReply> got;
    desktop_invoke_handler(context, name, args, [&](CommandReply r) { got = std::move(r); });
    io.run();
    // A context that has run out of work counts as stopped, and a later run would return at once;
    // the restart lets one harness serve several commands in a row.
    io.restart();
    EXPECT_TRUE(got.has_value()) << name;
    // When no reply came, the check above has already failed the case; an error value lets the
    // test go on without reading an empty optional.
    return got ? *got : command_error("no answer");
  }
};

// Gives either outcome as one text. The "ok: " in front keeps a success from passing for an error
// with the same words.
std::string error_of(const CommandReply& r) { return r ? "ok: " + *r : r.error(); }

// The refused addresses each break one rule: the scheme, a user name, a password, a port, the
// host, or a text that does not parse. For the store, the path and the id are broken in turn, and
// one accepted address writes the dots of the id as %2E to show that the value is decoded before
// it is compared.
TEST(SiteUrl, OnlyTheFixedPagesOpen) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://www.vhb.invalid/", true},
      {"https://WWW.VHB.invalid/help?x=1", true},
      {"https://maker.vhb.invalid/about", true},
      {"https://registry.vhb.invalid/lookup?n=1", true},
      {"https://www.vhb.invalid:443/", true},
      {"http://www.vhb.invalid/", false},
      {"https://user@www.vhb.invalid/", false},
      {"https://u:p@www.vhb.invalid/", false},
      {"https://www.vhb.invalid:8443/", false},
      {"https://evil.invalid/", false},
      {"not a url", false},
      {"https://apps.vhb.invalid/store/apps/details?id=com.marrowfieldlabs.vantler", true},
      {"https://apps.vhb.invalid/store/apps/details?hl=en&id=com%2Emarrowfieldlabs%2Evantler", true},
      {"https://apps.vhb.invalid/store/apps/details?id=com.other", false},
      {"https://apps.vhb.invalid/store/apps/other?id=com.marrowfieldlabs.vantler", false},
      {"https://apps.vhb.invalid/store/apps/details", false},
  };
  for (const auto& c : cases) {
    // A new harness for each case, so opened starts empty and its size speaks for this address
    // alone.
    Harness h;
    auto r = h.invoke("open_site_url", {{"url", c.url}});
    if (c.opens) {
      EXPECT_TRUE(r) << c.url << ": " << error_of(r);
      EXPECT_EQ(h.opened.size(), 1u) << c.url;
    } else {
      EXPECT_EQ(error_of(r), "this link cannot be opened") << c.url;
      // The error text alone would not show that the opener was left uncalled.
      EXPECT_TRUE(h.opened.empty()) << c.url;
    }
  }
}

// Codes match by exact spelling: FR is not fr, and pt has no page of its own although pt-BR has.
// An empty code also gets the English page, so a bad language still opens something.
TEST(DownloadPage, KnownCodesElseEnglish) {
  const std::pair<const char*, const char*> cases[] = {
      {"fr", "https://www.vhb.invalid/fr/#download"},       {"FR", "https://www.vhb.invalid/en/#download"},
      {"pt", "https://www.vhb.invalid/en/#download"},       {"", "https://www.vhb.invalid/en/#download"},
      {"zh-TW", "https://www.vhb.invalid/zh-TW/#download"}, {"pt-BR", "https://www.vhb.invalid/pt-BR/#download"},
  };
  for (auto [lang, url] : cases) {
    Harness h;
    ASSERT_TRUE(h.invoke("update_open_download", {{"lang", lang}})) << lang;
    ASSERT_EQ(h.opened, std::vector<std::string>{url}) << lang;
  }
}

// Gives the text the page gets for each kind of refusal. The cases follow the order of the checks:
// first the shape of the arguments, then the values, then what the system says. The rpc rows show
// that a method kept from the window is refused in each form the request reader accepts, an object
// with null params or an array of name and params, and that a known method without its params
// fails in the reader first.
TEST(Arguments, RefusalTexts) {
  struct Case {
    const char* command;
    json args;
    const char* starts;
  } cases[] = {
      {"open_site_url", json::object(), "invalid args `url` for command `open_site_url`: missing field `url`"},
      {"open_site_url", {{"url", 5}}, "invalid args `url` for command `open_site_url`: invalid type"},
      {"update_open_download", {{"lang", nullptr}}, "invalid args `lang` for command `update_open_download`: "},
      {"open_network_settings", {{"firewall", "yes"}}, "invalid args `firewall` for command `open_network_settings`: "},
      {"rpc", json::object(), "invalid args `req` for command `rpc`: missing field `req`"},
      {"rpc", {{"req", {{"method", "disconnect"}}}}, "bad request: "},
      {"rpc", {{"req", {{"method", "no_such_method"}}}}, "bad request: unknown variant `no_such_method`"},
      {"rpc", {{"req", {{"method", "shutdown"}}}}, "bad request: shutdown is not available to the desktop window"},
      {"rpc",
       {{"req", {{"method", "status"}, {"params", nullptr}}}},
       "bad request: status is not available to the desktop window"},
      {"rpc",
       {{"req", json::array({"discovered", nullptr})}},
       "bad request: discovered is not available to the desktop window"},
      {"ai_open_browser", {{"url", "https://example.invalid/"}}, "not an AI page this app knows"},
      {"ai_open_browser", {{"url", "https://claude.ai/new/"}}, "not an AI page this app knows"},
      {"ai_chat",
       {{"id", "1"}, {"provider", "p"}, {"messages", json::array({json::array({"user"})})}},
       "invalid args `messages` for command `ai_chat`: invalid type: sequence, expected struct ChatMessage"},
      {"ai_chat",
       {{"id", "1"}, {"provider", "p"}, {"messages", json::array({{{"role", "user"}}})}},
       "invalid args `messages` for command `ai_chat`: missing field `content`"},
      {"ai_chat",
       {{"id", "1"}, {"provider", "p"}, {"messages", json::array({json::array({"user", "hi"})})}},
       "unknown AI provider p"},
      {"ai_chat",
       {{"id", "1"}, {"provider", "custom"}, {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}},
       "set the server address (base URL) first"},
      {"ai_configure", {{"provider", "yiyan"}, {"key", nullptr}}, "unknown AI provider yiyan"},
      {"ai_configure", {{"provider", "openai"}, {"key", 5}}, "invalid args `key` for command `ai_configure`: "},
      {"ai_models", {{"provider", "openai"}}, "save the API key first"},
      {"ai_open_web", {{"id", "openai"}}, "unknown AI web app"},
      {"ai_cancel", json::object(), "invalid args `id` for command `ai_cancel`: missing field `id`"},
      {"edge_start",
       {{"device", "B"}, {"side", "middle"}},
       "invalid args `side` for command `edge_start`: unknown variant `middle`, expected one of `left`, `right`, "
       "`top`, `bottom`"},
      {"edge_start", {{"device", "B"}, {"side", "left"}}, "no hook here"},
      {"reveal_path", json::object(), "invalid args `path` for command `reveal_path`: missing field `path`"},
      {"open_history_file", {{"path", 1}}, "invalid args `path` for command `open_history_file`: invalid type"},
      {"reveal_path", {{"path", "/nonexistent/a.txt"}}, "/nonexistent/a.txt: No such file or directory"},
      {"reveal_history_file", {{"path", "/nonexistent/a.txt"}}, "this file no longer exists"},
      {"open_history_file", {{"path", "/nonexistent/a.txt"}}, "this file no longer exists"},
      {"set_ui_lang", {{"lang", "JA"}}, "unknown language: JA"},
      {"set_ui_lang", json::object(), "invalid args `lang` for command `set_ui_lang`: missing field `lang`"},
      {"Rpc", json::object(), "unknown command `Rpc`"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto r = h.invoke(c.command, c.args);
    // Only the beginning is compared, since some expected texts stop before the detail at the end.
    EXPECT_TRUE(error_of(r).starts_with(c.starts)) << c.command << " " << c.args.dump() << ": " << error_of(r);
  }
}

// Follows one harness from having no updater to having one, so the same command is seen to give
// both answers.
TEST(UpdateRows, AnswersOfTheUpdaterAndTheNetworkCheck) {
  Harness h;
  EXPECT_EQ(error_of(h.invoke("network_hint", json::object())),
            R"(ok: {"public_network":false,"firewall_blocked":false})");
  EXPECT_EQ(error_of(h.invoke("update_status", json::object())), "update_status is not available in this build");
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir_template[] = "/tmp/vhb-update-rows-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path home = dir_template;
  updater::UpdaterConfig config;
  config.current_version = "0.5.16";
  h.context.updater = updater::Updater::create(h.io.get_executor(), config, home / "updater.json", {});
  // Compared as text and not as parsed JSON, so the order of the keys counts, and so do the nulls
  // for values that are not known yet.
  EXPECT_EQ(
      error_of(h.invoke("update_status", json::object())),
      R"(ok: {"current":"0.5.16","mode":"notify","auto":true,"phase":"idle","version":null,"progress":null,"last_checked":null,"error":null})");
  EXPECT_EQ(error_of(h.invoke("update_set_auto", {{"auto", "no"}})),
            "invalid args `auto` for command `update_set_auto`: invalid type: string \"no\", expected a boolean");
  // The reply carries the whole state after the change: auto is now false and the rest stands as
  // before. The refused "no" above left nothing behind that would show here.
  EXPECT_EQ(
      error_of(h.invoke("update_set_auto", {{"auto", false}})),
      R"(ok: {"current":"0.5.16","mode":"notify","auto":false,"phase":"idle","version":null,"progress":null,"last_checked":null,"error":null})");
  EXPECT_EQ(error_of(h.invoke("update_install", json::object())), "no update is ready");
  // The context lets go of the updater before the folder that its file path points into is
  // removed.
  h.context.updater.reset();
  std::filesystem::remove_all(home);
}

TEST(AiAndEdge, RowsReplyWithTheirValues) {
  Harness h;
  // Shared by the three checks below: the status, the reply to a stop and the event that the stop
  // emits all carry the same text.
  const std::string idle =
      R"({"supported":true,"starting":false,"active":false,"remote":false,"device":null,"side":null,"error":null})";
  EXPECT_EQ(error_of(h.invoke("edge_status", json::object())), "ok: " + idle);
  EXPECT_EQ(error_of(h.invoke("edge_stop", json::object())), "ok: " + idle);
  // Exactly one event after two commands: asking for the status emits nothing, while a stop
  // announces the state even when nothing was running.
  EXPECT_EQ(h.emitted, std::vector<std::string>{"edge-state " + idle});
  // No chat runs under this id; that is a plain false and not an error.
  EXPECT_EQ(error_of(h.invoke("ai_cancel", {{"id", "x"}})), "ok: false");
  auto catalog = h.invoke("ai_catalog", json::object());
  ASSERT_TRUE(catalog);
  // The number of providers in the catalog; adding or removing one means changing it here.
  EXPECT_EQ(json::parse(*catalog)["providers"].size(), 18U);
  EXPECT_EQ(error_of(h.invoke("ai_open_browser", {{"url", "https://claude.ai/new"}})), "ok: null");
  EXPECT_EQ(error_of(h.invoke("ai_open_browser", {{"url", "https://console.groq.com/keys"}})), "ok: null");
  // Both addresses arrive unchanged and in the order of the calls. The first is refused in the
  // Arguments cases when it ends in a slash, so the match is on the whole text.
  EXPECT_EQ(h.opened, (std::vector<std::string>{"https://claude.ai/new", "https://console.groq.com/keys"}));
  EXPECT_EQ(error_of(h.invoke("ai_open_web", {{"id", "claude"}})), "ok: null");
  EXPECT_EQ(h.web_windows, std::vector<std::string>{"ai-claude https://claude.ai/new Claude — Vantler Hub"});
}

// The first call hands the request over and the second finds null, so a page that asks again does
// not send the same files twice.
TEST(PendingSend, TakenOnce) {
  Harness h(SendRequest{{"/a", "/b c"}, false});
  auto first = h.invoke("take_pending_send", json::object());
  ASSERT_TRUE(first);
  // The text has paths before clipboard because send_request_json builds an ordered object; a
  // plain json object would sort its keys and put clipboard first.
  EXPECT_EQ(*first, R"({"paths":["/a","/b c"],"clipboard":false})");
  auto second = h.invoke("take_pending_send", json::object());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "null");
  EXPECT_EQ(send_request_json(SendRequest{{"/a"}, true}).dump(), R"({"paths":["/a"],"clipboard":true})");
}

TEST(DesktopInfo, EdgeAlwaysSupported) {
  Harness h;
  auto r = h.invoke("desktop_info", json::object());
  ASSERT_TRUE(r);
  auto reply = json::parse(*r);
  // The harness has an edge platform without a hook, and the reply says supported all the same.
  EXPECT_EQ(reply["edge_supported"], true);
  // The folder depends on the machine, so only its type is checked.
  EXPECT_TRUE(reply["backup_dir"].is_string());
}

// No --send gives no list at all, while --send with nothing after it gives an empty list; the two
// must stay apart. Relative paths are joined to the given working directory, so sub/b.txt becomes
// /work/x/sub/b.txt, and an absolute one stays as it is. None of these files has to exist.
TEST(SendArgs, PathsAfterSendAbsolute) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> paths;
  } cases[] = {
      {{"vantlerhub"}, std::nullopt},
      {{"vantlerhub", "--minimized"}, std::nullopt},
      {{"vantlerhub", "--send"}, std::vector<std::string>{}},
      {{"vantlerhub", "--send", "a.txt", "sub/b.txt"}, std::vector<std::string>{"/work/x/a.txt", "/work/x/sub/b.txt"}},
      {{"vantlerhub", "--send", "/abs/c"}, std::vector<std::string>{"/abs/c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(send_paths_from_args(c.args, "/work/x"), c.paths);
}

}  // namespace
}  // namespace vhb::shell

namespace vhb::shell {
namespace {

// The URL handler gets the address as one argument, spaces and all.
TEST(OpenUrl, OneArgumentToTheSystemsHandler) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("vhb-open-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto seen = dir / "seen";
  {
    // The stream lives in a block of its own, so the script is flushed and closed before it is
    // started; the system can refuse to execute a file that is still open for writing.
    std::ofstream script(dir / "xdg-open");
    // The script writes to a .part file and then renames it. The loop below waits for the final
    // name, so it cannot read a half-written record.
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << seen.string() << ".part' && mv '" << seen.string()
           << ".part' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied before PATH is set, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  // The script's folder stands first on PATH, ahead of an installed xdg-open, and the rest stays
  // because the script needs mv. PATH is put back right after the start.
  auto started = open_url("https://www.vhb.invalid/a b?c=d e");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started) << started.error();
  // A successful start says nothing about the script being done, so the record is waited for: up
  // to 200 turns of 25 ms, about 5 seconds. If it does not come, the text read is empty and the
  // comparison fails.
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The script prints the number of arguments and then each one, with a bar after each. An address
  // split at its spaces would begin with 3 instead of 1.
  EXPECT_EQ(text, "1|https://www.vhb.invalid/a b?c=d e|");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vhb::shell

namespace vhb::shell {
namespace {

// Pushed values as another process sends them. A value is relayed when it is an object with a
// string for its type, even if the type is unknown; a missing payload becomes null. The window
// comes forward for a pairing request, for a consent request about cert_move and for
// find_requested, and stays back for the other events here.
TEST(RelayEvents, WhatReachesThePageAndWhatBringsTheWindow) {
  struct Case {
    const char* pushed;
    bool relayed;
    const char* payload;
    bool forward;
  } cases[] = {
      {R"({"type":"node-event","payload":{"event":"find_requested"}})", true, R"({"event":"find_requested"})", true},
      {R"({"type":"node-event","payload":{"event":"device_connected"}})", true, R"({"event":"device_connected"})",
       false},
      {R"({"type":"pairing-request","payload":{"id":1}})", true, R"({"id":1})", true},
      {R"({"type":"consent-request","payload":{"capability":"cert_move"}})", true, R"({"capability":"cert_move"})",
       true},
      {R"({"type":"consent-request","payload":{"capability":"clipboard"}})", true, R"({"capability":"clipboard"})",
       false},
      {R"({"type":"session-ended"})", true, "null", false},
      {R"({"type":"something-new","payload":[1]})", true, "[1]", false},
      {R"({"type":5,"payload":{}})", false, "", false},
      {R"({"payload":{}})", false, "", false},
      {R"(["node-event",{}])", false, "", false},
      {R"("node-event")", false, "", false},
  };
  for (const auto& c : cases) {
    auto event = read_relay_event(json::parse(c.pushed));
    ASSERT_EQ(event.has_value(), c.relayed) << c.pushed;
    // Nothing was read, so there is no payload or kind to compare; the last two columns of such a
    // case are unused.
    if (!event) continue;
    EXPECT_EQ(event->payload.dump(), c.payload) << c.pushed;
    EXPECT_EQ(brings_window_forward(*event), c.forward) << c.pushed;
  }
}

// The agent of this process hands its events on typed: the page hears them
// as an attached agent's client would, and the window reacts alike.
TEST(RelayEvents, ATypedEventReachesThePageAndTheWindowAsItsPushWould) {
  using agent::AgentEvent;
  using N = node::NodeEvent;
  const struct {
    AgentEvent event;
    RelayKind kind;
    bool forward;
  } cases[] = {
      {AgentEvent{N{N::FindRequested{.ring = true}}}, RelayKind::node_event, true},
      {AgentEvent{N{N::Discovered{.name = "Phone"}}}, RelayKind::node_event, false},
      {AgentEvent{AgentEvent::PairingRequest{.id = 1, .sas = "123456"}}, RelayKind::pairing_request, true},
      {AgentEvent{AgentEvent::ConsentRequest{.id = 2, .capability = protocol::Capability::CertMove}},
       RelayKind::consent_request, true},
      {AgentEvent{AgentEvent::ConsentRequest{.id = 3, .capability = protocol::Capability::Clipboard}},
       RelayKind::consent_request, false},
      {AgentEvent{AgentEvent::SessionEnded{"cam-1", "stopped"}}, RelayKind::session_ended, false},
  };
  for (const auto& c : cases) {
    // Each event in the table has a text form, so the result is read without a check; an event
    // without one cannot be added here.
    const std::string pushed = *agent::push_text(c.event);
    // The same event by both ways: typed as this process hands it on, and read back from the text
    // that a client would be sent. The checks below hold the two to the same answers.
    auto typed = relay_event(std::make_shared<const AgentEvent>(c.event));
    auto read = read_relay_event(json::parse(pushed));
    ASSERT_TRUE(read) << pushed;
    EXPECT_EQ(typed.kind, c.kind) << pushed;
    EXPECT_EQ(read->kind, c.kind) << pushed;
    EXPECT_EQ(typed.type, read->type) << pushed;
    // Compared as text, so the order of the keys has to agree as well.
    EXPECT_EQ(page_payload_text(typed), page_payload_text(*read)) << pushed;
    EXPECT_EQ(brings_window_forward(typed), c.forward) << pushed;
    EXPECT_EQ(brings_window_forward(*read), c.forward) << pushed;
    // For kinds other than session_ended both sides are empty, which counts as equal; the values
    // themselves are checked after the loop.
    EXPECT_EQ(ended_session(typed), ended_session(*read)) << pushed;
  }
  // Picks the SessionEnded entry by its position, so a case added above it shifts the index.
  auto ended = ended_session(relay_event(std::make_shared<const AgentEvent>(cases[5].event)));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->session, "cam-1");
  EXPECT_EQ(ended->reason, "stopped");
  auto frame = relay_event(std::make_shared<const AgentEvent>(AgentEvent{AgentEvent::CameraFrame{.session = "cam-1"}}));
  EXPECT_EQ(page_key(frame), R"("cam-1")") << "one frame of each session waits for the page";
  // The pushed form of the same frame must give the same key, or frames of one session would not
  // replace each other in the queue.
  EXPECT_EQ(page_key(*read_relay_event(json::parse(*agent::push_text(*frame.event)))), page_key(frame));
}

}  // namespace
}  // namespace vhb::shell

namespace vhb::shell {
namespace {

// The settings open through the desktop's launcher, the first installed of
// each list: a stand-in gio first on PATH records what it was given.
TEST(NetworkSettings, TheSettingsThatMendWhatTheCheckFound) {
  // Declared first, so the folder is removed last, after the two variables that point into it have
  // been put back.
  testing::TempDir data;
  const testing::ScopedEnv home("XDG_DATA_HOME", (data / "home").string());
  // The order matters: local is searched before system, and the home folder set above comes before
  // both.
  const testing::ScopedEnv system("XDG_DATA_DIRS", (data / "local").string() + ":" + (data / "system").string());
  // Writes the smallest desktop entry under the given data folder and returns its path, which is
  // what the launcher is expected to receive.
  const auto install = [&](const std::string& dir, const std::string& id) {
    std::filesystem::create_directories(data / dir / "applications");
    const auto file = data / dir / "applications" / (id + ".desktop");
    testing::write_file(file, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + id + "\n");
    return file.string();
  };
  testing::RecordingProgram gio("gio");
  Harness h;
  const auto open = [&](bool firewall) {
    return error_of(h.invoke("open_network_settings", {{"firewall", firewall}}));
  };
  // No entry exists in any of the three folders yet, so neither list finds a match.
  EXPECT_EQ(open(true), "not available on this system");
  EXPECT_EQ(open(false), "not available on this system");

  // Collects the expected record of all launches so far. launched adds to it with each call, so it
  // must be called once for each launch and in the same order.
  std::string expected;
  const auto launched = [&](const std::string& file) {
    // The length is given because the text holds null characters: the count 2, a null, the six
    // letters of launch and another null make 9. Without it the string would end after the 2.
    expected += std::string("2\0launch\0", 9) + file + "\n";
    return expected;
  };
  const auto ufw_settings = install("system", "gufw");
  const auto network_panel = install("system", "gnome-network-panel");
  EXPECT_EQ(open(true), "ok: null");
  EXPECT_EQ(gio.recorded(1), launched(ufw_settings));
  EXPECT_EQ(open(false), "ok: null");
  EXPECT_EQ(gio.recorded(2), launched(network_panel));
  // firewalld's own settings come first, and the connection editor, where a
  // connection's zone is chosen; the user's own entries before the system's.
  const auto firewall_settings = install("home", "firewall-config");
  // The same id a second time, in the system folder; the launch below must still use the file from
  // the home folder.
  install("system", "firewall-config");
  const auto editor = install("local", "nm-connection-editor");
  EXPECT_EQ(open(true), "ok: null");
  EXPECT_EQ(gio.recorded(3), launched(firewall_settings));
  EXPECT_EQ(open(false), "ok: null");
  // The network panel is still installed, yet the editor is taken, as it comes earlier in the
  // list.
  EXPECT_EQ(gio.recorded(4), launched(editor));

  // The settings entries are still there, but the launcher itself is gone, so the reply is the
  // system's own error text.
  gio.hide();
  EXPECT_EQ(open(true), "No such file or directory");
}

// The network check of the desktop's listeners, with stand-ins of ip and
// firewall-cmd alone on PATH: a public zone that opens only the TCP port.
TEST(NetworkSettings, TheNetworkCheckAsksTheSystemsTools) {
  testing::TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  // Writes an executable script into bin. The interpreter is named by its full path, since PATH
  // will hold nothing but this folder.
  const auto tool = [&](const std::string& name, const std::string& body) {
    testing::write_file(bin / name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  };
  // One default route through eth0. The firewall script below answers for that interface name
  // alone, so the two must be changed together.
  tool("ip", "echo '[{\"dst\":\"default\",\"gateway\":\"192.0.2.1\",\"dev\":\"eth0\",\"flags\":[]}]'\n");
  // Answers the three questions it knows and exits with 64 on anything else, so a changed query
  // shows up as a failed tool and not as a wrong answer.
  tool("firewall-cmd",
       "case \"$1\" in\n"
       "  --state) echo running;;\n"
       "  --get-zone-of-interface=eth0) echo public;;\n"
       "  --info-zone=public) printf 'public (active)\\n  target: default\\n  services: \\n  ports: 47822/tcp\\n';;\n"
       "  *) exit 64;;\n"
       "esac\n");
  // Set after both scripts are in place; from here to the end of the test the check can find no
  // other tool by name.
  const testing::ScopedEnv path("PATH", bin.string());
  Harness h;
  EXPECT_EQ(error_of(h.invoke("network_hint", json::object())),
            R"(ok: {"public_network":true,"firewall_blocked":true})");
}

}  // namespace
}  // namespace vhb::shell
