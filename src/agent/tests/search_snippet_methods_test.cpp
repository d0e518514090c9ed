// search, document_preview, the snippet and the certificate methods through
// the local API of two agents over TCP on loopback, on real folders and stores.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <ctime>
#include <fstream>

#include "agent/dispatch.hpp"
#include "agent/request_helpers.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "feature/tests/cert_doubles.hpp"
#include "platform/civil_date.hpp"
#include "plus/cert_sets.hpp"
#include "plus/snippet_store.hpp"
#include "rt/event.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using protocol::Capability;

// Members go in reverse order, so the io_context declared first outlives both agents. Both run on
// this one context: while a call from one side is being driven, the other side's handlers get
// their turn too.
class TwoAgents : public ::testing::Test {
 protected:
  // A failed ASSERT here only leaves this function, not the test that called it; the failure is
  // recorded all the same.
  void start(Capability allowed) { ASSERT_EQ(start_paired_agents(ioc, a, b, allowed), std::nullopt); }
  void TearDown() override {
    a.stop(ioc);
    b.stop(ioc);
  }
  // Takes the road of a local API request: JSON is read as an ipc entry, then dispatched. Empty
  // params are left out of the request altogether. A request that cannot be read becomes the same
  // kind of error as one that fails in dispatch, so the tests need not tell the two apart.
  DispatchResult call(TestAgent& side, const std::string& method, const json& params = json::object()) {
    json request{{"method", method}};
    if (!params.empty()) request["params"] = params;
    auto read = read_request(request, Entry::ipc);
    if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
    return testing::block_on_real(ioc, dispatch_agent_request(side.agent, std::move(*read)));
  }
  // On failure the error text is reported and a null JSON value returned, so the caller's own
  // checks run against null.
  json ok(TestAgent& side, const std::string& method, const json& params = json::object()) {
    auto answer = call(side, method, params);
    EXPECT_TRUE(answer) << method << ": " << (answer ? "" : answer.error());
    return answer ? *answer : json();
  }
  // An unexpected success gives an empty string, so a comparison with the expected text fails as
  // well.
  std::string failure(TestAgent& side, const std::string& method, const json& params) {
    auto answer = call(side, method, params);
    EXPECT_FALSE(answer) << method;
    return answer ? std::string() : answer.error();
  }
  std::string id_of(const TestAgent& side) const { return identity::encode_device_id(side.node.info.device_id); }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
  testing::TempDir files;
};

using SearchMethods = TwoAgents;

TEST_F(SearchMethods, SearchesADeviceAndEveryDevice) {
  start(Capability::Search);
  fs::create_directories(files / "Work" / ".hidden");
  // Each stream is a temporary and is closed at the end of its statement, so the text is in the
  // file before the folder is shared.
  std::ofstream(files / "Work" / "report.txt") << "the quarterly numbers are in";
  std::ofstream(files / "Work" / "minutes.md") << "quarterly review minutes";
  std::ofstream(files / "Work" / ".hidden" / "quarterly.txt") << "quarterly";
  ok(b, "set_shared_folders", {{"folders", json::array({{{"name", "Work"}, {"path", (files / "Work").string()}}})}});

  const auto one = ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly numbers"}});
  ASSERT_TRUE(one.is_object()) << one;
  // Two files are indexed, report.txt and minutes.md. The one under .hidden does not count, though
  // both its name and its text match the query.
  EXPECT_EQ(one["indexed"], 2);
  EXPECT_EQ(one["truncated"], false);
  // One matching word is enough for a hit: minutes.md has "quarterly" but not "numbers". It comes
  // second because report.txt has both.
  ASSERT_EQ(one["hits"].size(), 2U);
  EXPECT_EQ(one["hits"][0]["path"], "report.txt");
  EXPECT_EQ(one["hits"][0]["folder"], "Work");
  EXPECT_EQ(one["hits"][0]["snippet"], "the quarterly numbers are in");

  // The serving device's own rules: a blank query is refused, a limit of
  // 0 still gives one hit.
  EXPECT_EQ(failure(a, "search", {{"device", id_of(b)}, {"query", " \t"}}), "empty query");
  EXPECT_EQ(ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly"}, {"limit", 0}})["hits"].size(), 1U);
  EXPECT_EQ(ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly"}, {"limit", 500}})["hits"].size(), 2U);

  // Everywhere: this device first, then the connected one.
  std::ofstream(files / "mine.txt") << "quarterly at home";
  // Alpha shares the whole temporary folder, which also contains Work. The query "home" is a word
  // that only mine.txt contains, so that file leads alpha's hits and beta has none.
  ok(a, "set_shared_folders", {{"folders", json::array({{{"name", "Home"}, {"path", files.path().string()}}})}});
  const auto all = ok(a, "search", {{"query", "home"}});
  // Without a device the answer is an array with one block per device, not the single object of a
  // search on a named device.
  ASSERT_TRUE(all.is_array()) << all;
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0]["local"], true);
  EXPECT_EQ(all[0]["name"], "alpha");
  EXPECT_EQ(all[0]["error"], nullptr);
  EXPECT_EQ(all[0]["device"], id_of(a));
  EXPECT_EQ(all[0]["results"]["hits"][0]["path"], "mine.txt");
  EXPECT_EQ(all[1]["local"], false);
  EXPECT_EQ(all[1]["device"], id_of(b));
  EXPECT_EQ(all[1]["error"], nullptr);
  // A device that answered without a match has an empty list and a null error, which keeps it
  // apart from one that failed.
  EXPECT_EQ(all[1]["results"]["hits"], json::array());
}

TEST_F(SearchMethods, DocumentPreview) {
  start(Capability::Search);
  // Two spaces and 5000 letters show the order of the steps: the text is cut to 4000 characters
  // first and trimmed afterwards, which leaves 3998. Trimming first would leave 4000.
  std::ofstream(files / "long.txt") << "  " << std::string(5000, 'x');
  std::ofstream(files / "blank.txt") << "  \n\n  ";
  const auto preview = ok(a, "document_preview", {{"path", (files / "long.txt").string()}});
  EXPECT_EQ(preview, json({{"text", std::string(3998, 'x')}, {"image_base64", nullptr}, {"image_mime", nullptr}}));
  // Text that is blank after trimming is reported as null, not as an empty string.
  EXPECT_EQ(ok(a, "document_preview", {{"path", (files / "blank.txt").string()}})["text"], nullptr);
  // A folder, a relative path and a missing file all get the same answer, so the caller learns
  // nothing about which of them it was.
  for (const auto& path : {files.path().string(), std::string("long.txt"), (files / "gone.txt").string()})
    EXPECT_EQ(failure(a, "document_preview", {{"path", path}}), "not a file") << path;
}

// A TCP relay on loopback in front of one device: while held, what either
// side sends waits in the relay, as on a link that has gone silent.
class HoldingRelay {
 public:
  // Only the port of the target is used; the relay connects over loopback whatever address was
  // given. Port 0 lets the system pick a free port, which endpoint() reads back. The accept loop
  // gets copies and shared pointers instead of this, so it does not depend on the relay object's
  // lifetime.
  HoldingRelay(boost::asio::io_context& ioc, const transport::PeerEndpoint& target) {
    const auto* socket = target.address.get_if<transport::PeerAddress::Socket>();
    if (socket == nullptr) throw std::runtime_error("the relay needs a socket address");
    target_ = tcp::endpoint(boost::asio::ip::address_v4::loopback(), socket->addr.port());
    acceptor_ = std::make_shared<tcp::acceptor>(ioc, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    rt::spawn(ioc.get_executor(), accept_loop(acceptor_, target_, released_));
  }
  // Releasing first wakes the pumps that wait with data in hand. Closing the acceptor then fails
  // the pending accept, which ends the accept loop. The error code overload keeps the destructor
  // from throwing.
  ~HoldingRelay() {
    release();
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }
  // The address to give to the dialling agent in place of the target's own.
  transport::PeerEndpoint endpoint() const {
    return {transport::TransportKind::Tcp, transport::PeerAddress::socket(transport::SocketAddress::v4(
                                               {127, 0, 0, 1}, acceptor_->local_endpoint().port()))};
  }
  // Connections stay open while held, so neither side sees an error, only silence. Each pump reads
  // at most one more chunk of up to 64 KiB and then waits; further data stays in the socket
  // buffers.
  void hold() { released_->reset(); }
  void release() { released_->set(); }

 private:
  using tcp = boost::asio::ip::tcp;
  // Errors come back as the first element of a tuple instead of as exceptions, so a closed socket
  // is an ordinary way out of the loops.
  static constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

  // Copies one direction until a read or write fails. The shared pointers keep both sockets and
  // the event alive for as long as the pump runs.
  static rt::Task<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
                             std::shared_ptr<rt::Event> released) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      auto [read_error, n] = co_await from->async_read_some(boost::asio::buffer(buffer), kAwait);
      if (read_error) break;
      // The wait comes after the read because a pump is usually inside a read when hold() is
      // called. Checked before the read, the next chunk would still slip through.
      auto waiting = released->wait();
      co_await std::move(waiting);
      auto [write_error, written] =
          co_await boost::asio::async_write(*to, boost::asio::buffer(buffer.data(), n), kAwait);
      if (write_error) break;
    }
    boost::system::error_code ignored;
    // Only the sending half is closed. The end of one direction is passed on while the opposite
    // pump can still deliver what is left.
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }
  static rt::Task<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, tcp::endpoint target,
                                    std::shared_ptr<rt::Event> released) {
    for (;;) {
      auto near = std::make_shared<tcp::socket>(acceptor->get_executor());
      auto [accept_error] = co_await acceptor->async_accept(*near, kAwait);
      if (accept_error) co_return;
      auto far = std::make_shared<tcp::socket>(acceptor->get_executor());
      auto [connect_error] = co_await far->async_connect(target, kAwait);
      // The accepted socket has no other owner at this point, so going round the loop closes it
      // and the dialling side sees its connection end.
      if (connect_error) continue;
      // Both pumps share both sockets, which therefore close only when the second pump has
      // finished.
      rt::spawn(acceptor->get_executor(), pump(near, far, released));
      rt::spawn(acceptor->get_executor(), pump(far, near, released));
    }
  }

  tcp::endpoint target_;
  std::shared_ptr<tcp::acceptor> acceptor_;
  // Starts set, so traffic passes until the first hold(). As a member initializer it runs before
  // the constructor body, which hands the event to the accept loop.
  std::shared_ptr<rt::Event> released_ = [] {
    auto event = std::make_shared<rt::Event>();
    event->set();
    return event;
  }();
};

// The clock is made first and goes last: every timer of the agents is on it.
struct OnTheTestClock {
  rt::TestClock clock;
  // Refers to the clock above and so must be declared after it.
  rt::ScopedClock scoped{clock};
};

// Bases are built in the order listed, so the test clock is in place before the io_context and the
// agents of TwoAgents exist. Swapping the two would break that.
class SearchEverywhere : public OnTheTestClock, public TwoAgents {
 protected:
  TestAgent c{"gamma"};
  void TearDown() override {
    TwoAgents::TearDown();
    c.stop(ioc);
  }
};

TEST_F(SearchEverywhere, ADeviceThatNeverAnswersTimesOutAfterEightSecondsAndTheOthersAnswer) {
  // Gamma is not part of the pairing that start() makes, so trust is entered by hand on both
  // sides, and its grant for Search follows once it runs.
  a.node.seed_trust(c.node.info);
  c.node.seed_trust(a.node.info);
  start(Capability::Search);
  ASSERT_EQ(c.start(ioc), std::nullopt);
  ASSERT_TRUE(testing::block_on_real(
      ioc, c.agent->node->set_grant(a.node.info.device_id, Capability::Search, trust::Grant::Allow)));
  HoldingRelay relay(ioc, c.node.tcp_endpoint());
  // From here on alpha dials gamma through the relay. This must come before the connections are
  // made below.
  ASSERT_TRUE(a.agent->node->trust.remember_endpoint(c.node.info.device_id, relay.endpoint()));
  // Both connections are made while the relay still passes traffic. What runs into the limit later
  // is the search itself and not a dial or a handshake.
  for (auto* peer : {&b, &c}) {
    auto connected =
        testing::block_on_real(ioc, a.agent->node->connect_for_feature(peer->node.info.device_id, Capability::Search));
    ASSERT_TRUE(connected) << connected.error().display();
  }
  relay.hold();

  // Done by hand instead of through call(), because that waits in real time and this request must
  // be driven together with the test clock.
  auto request = read_request(json{{"method", "search"}, {"params", {{"query", "report"}}}}, Entry::ipc);
  ASSERT_TRUE(request);
  const auto began = clock.now();
  // Real I/O gets a moment before the clock moves on, so that the device
  // that does answer is not overtaken by virtual time.
  auto answer = testing::block_on(ioc, clock, dispatch_agent_request(a.agent, std::move(*request)),
                                  std::chrono::milliseconds(250));
  const auto waited = clock.now() - began;
  // Let go before the assertions, so that the held traffic can flow again even if one of them ends
  // the test early.
  relay.release();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 3U) << *answer;
  EXPECT_EQ((*answer)[0]["device"], id_of(a));
  // Only the place of the local block is fixed. The other two may come in either order, so they
  // are told apart by device id.
  for (const auto& block : std::vector<json>(answer->begin() + 1, answer->end())) {
    if (block["device"] == id_of(b)) {
      EXPECT_EQ(block["error"], nullptr) << block;
      EXPECT_EQ(block["results"]["hits"], json::array()) << block;
    } else {
      EXPECT_EQ(block["device"], id_of(c));
      EXPECT_EQ(block["error"], "timed out");
      EXPECT_EQ(block["results"], nullptr);
    }
  }
  // The lower bound shows that the search waited the full limit for gamma, the upper one that it
  // ended soon after, with at most two seconds of virtual time to spare.
  EXPECT_GE(waited, kDeviceSearchLimit);
  EXPECT_LT(waited, kDeviceSearchLimit + std::chrono::seconds(2));
}

using SnippetMethods = TwoAgents;

TEST_F(SnippetMethods, SavesReachAllowedDevicesAndDeletionsStay) {
  start(Capability::Snippets);
  ASSERT_TRUE(testing::block_on_real(
      ioc, a.agent->node->set_grant(b.node.info.device_id, Capability::Snippets, trust::Grant::Allow)));
  // A first exchange connects the two.
  EXPECT_EQ(ok(a, "sync_snippets", {{"device", id_of(b)}}), 0);

  const auto saved = ok(a, "save_snippet", {{"title", "Greeting"}, {"text", "hello there"}});
  // The request gave no id, so the store made one.
  ASSERT_EQ(saved["id"].get<std::string>().size(), 24U);
  // The save answers before the change has reached beta, so the test runs the context until beta's
  // store shows it.
  const auto reached = [&] {
    const auto list = b.agent->node->snippets->list();
    return list.size() == 1 && list[0].text == "hello there";
  };
  EXPECT_TRUE(testing::run_until_real(ioc, reached));

  EXPECT_EQ(ok(a, "delete_snippet", {{"id", saved["id"]}}), true);
  // A deletion stays in the store as a marked record: snapshot() still returns it while the
  // snippets method leaves it out. This record is what keeps a later exchange from bringing the
  // snippet back.
  const auto deleted = [&] {
    const auto all = b.agent->node->snippets->snapshot();
    return all.size() == 1 && all[0].deleted;
  };
  EXPECT_TRUE(testing::run_until_real(ioc, deleted));
  EXPECT_EQ(ok(a, "snippets"), json::array());
  // B's exchange with A brings nothing back to life.
  ASSERT_TRUE(testing::block_on_real(
      ioc, b.agent->node->set_grant(a.node.info.device_id, Capability::Snippets, trust::Grant::Allow)));
  EXPECT_EQ(ok(b, "sync_snippets", {{"device", id_of(a)}}), 0);
  EXPECT_EQ(ok(a, "snippets"), json::array());
  EXPECT_EQ(ok(b, "snippets"), json::array());
  // An unknown id is answered with false and is not an error.
  EXPECT_EQ(ok(a, "delete_snippet", {{"id", "unknown"}}), false);

  // A device whose grant is ask is not sent the change.
  ASSERT_TRUE(testing::block_on_real(
      ioc, a.agent->node->set_grant(b.node.info.device_id, Capability::Snippets, trust::Grant::Ask)));
  ok(a, "save_snippet", {{"id", "quiet"}, {"title", ""}, {"text", "kept here"}});
  // The condition never holds, so this simply runs both agents for half a second, time in which a
  // change sent by mistake would arrive.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(b.agent->node->snippets->list().size(), 0U);
  EXPECT_EQ(ok(a, "snippets").size(), 1U);
}

TEST_F(SnippetMethods, RefusalsAndTheExchangeLimit) {
  start(Capability::Snippets);
  // Text made only of white space counts as no text.
  EXPECT_EQ(failure(a, "save_snippet", {{"title", "t"}, {"text", "  \n"}}), "a snippet needs 1 byte to 32 KiB of text");
  EXPECT_EQ(failure(a, "save_snippet", {{"id", "a b"}, {"title", "t"}, {"text", "x"}}), "invalid snippet");
  const auto first = ok(a, "save_snippet", {{"id", "mine"}, {"title", "t"}, {"text", "x"}});
  const auto second = ok(a, "save_snippet", {{"id", "mine"}, {"title", "t"}, {"text", "y"}});
  // Saves of the same id must carry strictly rising stamps even when they follow each other at
  // once, otherwise an exchange could not tell which is newer.
  EXPECT_GT(second["updated"].get<std::uint64_t>(), first["updated"].get<std::uint64_t>());
  // The count is what this store took from the answer; the other device
  // took the snippet.
  ASSERT_TRUE(b.agent->node->snippets->merge({{"theirs", "", "z", 7, false}}));
  EXPECT_EQ(ok(a, "sync_snippets", {{"device", id_of(b)}}), 1);
  // One exchange works both ways: alpha took "theirs", counted above, and beta took "mine", so
  // beta now holds two.
  EXPECT_EQ(b.agent->node->snippets->snapshot().size(), 2U);

  std::vector<plus::Snippet> many;
  for (int i = 0; i < 4000; ++i) many.push_back({"n" + std::to_string(i), "", "x", 5, false});
  // The store itself takes this many; it is the exchange that has a limit. Alpha now holds 4002:
  // n0 to n3999, "mine" and "theirs".
  ASSERT_TRUE(a.agent->node->snippets->merge(many));
  const auto before_a = a.agent->node->snippets->snapshot();
  const auto before_b = b.agent->node->snippets->snapshot();
  EXPECT_EQ(failure(a, "sync_snippets", {{"device", id_of(b)}}), "too many snippets");
  // A refused exchange leaves both stores as they were, with no part of the snippets taken over.
  EXPECT_EQ(a.agent->node->snippets->snapshot(), before_a);
  EXPECT_EQ(b.agent->node->snippets->snapshot(), before_b);
}

// Alpha sends from its certificate folder; beta installs into its own store.
class CertMethods : public TwoAgents {
 protected:
  // The agents are started first, then their services are replaced in the live nodes. Neither npki
  // folder is created here: one test lists certificates before alpha's exists, another checks that
  // a refusal does not create beta's.
  void SetUp() override {
    start(Capability::CertMove);
    sender->folder = files / "alpha-npki";
    receiver->folder = files / "beta-npki";
    a.agent->node->features.services.cert_locator = sender;
    b.agent->node->features.services.cert_locator = receiver;
    b.agent->node->features.services.consent_prompt = consent;
    cert = feature::test::made_cert(files / "cert.der", "ABC()0012345");
  }
  // A set in alpha's folder with these files; its id.
  std::string make_set(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& contents) {
    const auto dir = *sender->folder / "yessign" / "USER" / folder;
    fs::create_directories(dir);
    for (const auto& [name, data] : contents) testing::write_file(dir / name, data);
    return plus::cert_id("yessign", folder);
  }
  fs::path installed(const std::string& folder) const { return *receiver->folder / "yessign" / "USER" / folder; }
  json send(const std::string& id) { return ok(a, "send_cert", {{"device", id_of(b)}, {"cert", id}}); }

  // Held here as well as by the nodes, so a test can change a folder or read the recorded labels
  // after the services are in place.
  std::shared_ptr<feature::test::FolderLocator> sender = std::make_shared<feature::test::FolderLocator>();
  std::shared_ptr<feature::test::FolderLocator> receiver = std::make_shared<feature::test::FolderLocator>();
  std::shared_ptr<feature::test::AnsweringConsent> consent = std::make_shared<feature::test::AnsweringConsent>();
  std::string cert;
};

TEST_F(CertMethods, ASetInstallsOnTheOtherDeviceAndReplacedSetsAreKept) {
  EXPECT_EQ(ok(a, "local_certs"), json::array());
  const std::string folder = "cn=ABC()0012345,ou=x";
  // Exactly the largest size allowed, which must pass; the refusal test sends one byte more.
  const std::string full_key(plus::kMaxCertFileBytes, 'k');
  const auto id = make_set(folder, {{"signCert.der", cert},
                                    {"signPri.key", "one"},
                                    {"kmCert.der", cert},
                                    {"kmPri.key", full_key},
                                    {"notes.txt", "not sent"}});
  // The subject is the certificate's name up to the "()", so "ABC()0012345" gives "ABC". The
  // expiry is in seconds since 1970: 1893456000 is 21915 days of 86400 seconds, midnight UTC on 1
  // January 2030, the date the consent label shows below.
  EXPECT_EQ(
      ok(a, "local_certs"),
      json::array(
          {{{"id", id}, {"ca", "yessign"}, {"folder", folder}, {"subject", "ABC"}, {"not_after", 1'893'456'000}}}));

  const auto dest = installed(folder);
  EXPECT_EQ(send(id), json({{"path", dest.string()}, {"replaced", nullptr}, {"already", false}}));
  EXPECT_EQ(consent->labels, std::vector<std::string>{"ABC \u00b7 yessign \u00b7 ~2030-01-01"});
  EXPECT_EQ(testing::read_file(dest / "signCert.der"), cert);
  EXPECT_EQ(testing::read_file(dest / "signPri.key"), "one");
  EXPECT_EQ(testing::read_file(dest / "kmPri.key"), full_key);
  EXPECT_FALSE(fs::exists(dest / "notes.txt"));
  // Sending an unchanged set reports already and moves nothing aside, so no backup appears for it.
  EXPECT_EQ(send(id), json({{"path", dest.string()}, {"replaced", nullptr}, {"already", true}}));

  // Each change on the same day moves the set before it to the next free backup name.
  const auto today = platform::format_civil_date(static_cast<std::uint64_t>(std::time(nullptr)));
  const auto backup = dest.parent_path() / (folder + ".backup-" + today);
  const auto second_backup = dest.parent_path() / (folder + " (2).backup-" + today);
  // Only the private key changes, and that is enough to make the set count as a different one. The
  // contents show the chain: "one" ends in the first backup, "two" in the second, and "three" is
  // the installed set.
  make_set(folder, {{"signPri.key", "two"}});
  EXPECT_EQ(send(id), json({{"path", dest.string()}, {"replaced", backup.string()}, {"already", false}}));
  make_set(folder, {{"signPri.key", "three"}});
  EXPECT_EQ(send(id), json({{"path", dest.string()}, {"replaced", second_backup.string()}, {"already", false}}));
  EXPECT_EQ(testing::read_file(backup / "signPri.key"), "one");
  EXPECT_EQ(testing::read_file(second_backup / "signPri.key"), "two");
  EXPECT_EQ(testing::read_file(dest / "signPri.key"), "three");

  // A set of the two needed files arrives as exactly these two.
  const auto pair = make_set("cn=lee,ou=y", {{"signPri.key", "k"}, {"signCert.der", "not a certificate"}});
  send(pair);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(installed("cn=lee,ou=y"))) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"signCert.der", "signPri.key"}));
  EXPECT_EQ(consent->labels.back(), "lee \u00b7 yessign");
}

TEST_F(CertMethods, RefusalsOnEitherSide) {
  enum class Receiver { consents, default_consent, no_store };
  const auto id = make_set("good", {{"signCert.der", cert}, {"signPri.key", "k"}});
  std::string upper = id;
  // Ids are matched exactly, letter case included. The lambda takes unsigned char because toupper
  // is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The make_set calls run while this array is built, so every set is in alpha's folder before the
  // first send, and each case picks its own by id.
  const struct {
    const char* name;
    std::string cert;
    Receiver receiver;
    std::string error;
  } cases[] = {
      {"an id in other letter case", upper, Receiver::consents, "no certificate " + upper + " on this device"},
      {"a key over 64 KiB",
       make_set("big", {{"signCert.der", cert},
                        {"signPri.key", "k"},
                        {"kmPri.key", std::string(plus::kMaxCertFileBytes + 1, 'k')}}),
       Receiver::consents, "kmPri.key is unexpectedly large"},
      {"an empty key", make_set("empty", {{"signCert.der", cert}, {"signPri.key", ""}}), Receiver::consents,
       "unexpected file signPri.key"},
      {"the node's default consent", id, Receiver::default_consent, "declined on the other device"},
      {"no certificate store", id, Receiver::no_store,
       "not available on that device: this device cannot store certificates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Consent and store are set again in each round, so the setup of one case does not carry over
    // to the next.
    b.agent->node->features.services.consent_prompt =
        c.receiver == Receiver::default_consent
            ? std::shared_ptr<feature::ConsentPrompt>(std::make_shared<feature::NoConsentPrompt>())
            : consent;
    receiver->folder = c.receiver == Receiver::no_store ? std::nullopt : std::optional(files / "beta-npki");
    EXPECT_EQ(failure(a, "send_cert", {{"device", id_of(b)}, {"cert", c.cert}}), c.error);
    // Checked after each case: a refusal must not leave even an empty store folder on the
    // receiver.
    EXPECT_FALSE(fs::exists(files / "beta-npki"));
  }
  // The recording prompt was in place for all cases but the default one and was never asked, so
  // those refusals come before the user is bothered.
  EXPECT_TRUE(consent->labels.empty());
}

}  // namespace
}  // namespace vhb::agent::test
