/*
 * Runs the real IPC client and the real agent server against each other, and either of them
 * against a hand-written peer, on one io_context and a test clock, so waits of several seconds
 * cost almost no real time. The fixture holds the loop, the clock, a temporary data directory and
 * a scripted request handler. A test starts the agent or puts its own listener at the same socket
 * path, connects, and then runs the loop until a condition holds. Work that has to stay pending is
 * spawned and writes its result through a pointer into an optional that the test watches.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

#include "ipc/client.hpp"
#include "ipc/frames.hpp"
#include "ipc/line_reader.hpp"
#include "ipc/server.hpp"
#include "ipc/token.hpp"
#include "ipc_test_support.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "wire/constants.hpp"

namespace vhb::ipc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ConnectResult = boost::system::result<IpcClient, IpcError>;
using RequestResult = boost::system::result<nlohmann::json, IpcError>;

// A call such as ipc_test_request("echo", {{"x", 1}}) builds params {"x":1}, because nlohmann
// reads a list of string-led pairs as an object. Without the argument params is an empty object,
// not null.
nlohmann::json ipc_test_request(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
  nlohmann::json r = nlohmann::json::object();
  r["method"] = method;
  r["params"] = std::move(params);
  return r;
}

// Members are built in declaration order and destroyed in reverse: scoped needs clock, data_dir
// and env need dir, and ioc comes first so that it outlives the handles to work running on it.
class IpcUnderTestClock : public ::testing::Test {
 protected:
  // The server task was given the fixture's handler, pushes and stop token, so it is cancelled and
  // run to its end before those members go away.
  void TearDown() override {
    stop.cancel();
    // A test that did not call start_agent has no valid server handle, and the condition then
    // holds at once.
    testing::run_until(
        ioc, clock, [&] { return !server.valid() || server.is_finished(); }, 1h, 5ms);
  }

  // The endpoint is created here and not inside the spawned task, so the socket file already
  // exists when this returns, before the loop has run.
  void start_agent() {
    auto endpoint = create_agent_endpoint(data_dir, env);
    ASSERT_TRUE(endpoint) << endpoint.error().display();
    server = rt::spawn(ioc.get_executor(), serve_agent_socket(std::move(*endpoint), handler, pushes, stop));
  }

  // Returns once the task has finished, so it suits one exchange at a time. A request that must
  // stay unanswered for a while needs rt::spawn and drive_until instead.
  template <class T>
  T drive(rt::Task<T> task) {
    return testing::block_on(ioc, clock, std::move(task), 5ms);
  }

  // Uses the same data_dir and env as start_agent, which is how the two ends find the same token
  // file and socket path.
  ConnectResult connect() { return drive(ipc_connect(data_dir, env)); }

  // Runs until `done` holds (sockets get a real moment before virtual time moves).
  bool drive_until(const std::function<bool()>& done) { return testing::run_until(ioc, clock, done, 1h, 5ms); }

  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  vhb::testing::TempDir dir;
  // Just a path: the fixture does not create the directory.
  std::filesystem::path data_dir = dir / "data";
  EndpointEnvironment env = test::test_endpoint_env(dir.path());
  std::shared_ptr<test::ScriptedHandler> handler = std::make_shared<test::ScriptedHandler>();
  PushSender pushes{1024};
  rt::CancellationToken stop;
  // Stays invalid until start_agent assigns it.
  rt::TaskHandle<void> server;
};

TEST_F(IpcUnderTestClock, RequestsGetAnswersAndErrorsAndSubscribersGetPushes) {
  start_agent();
  auto client = connect();
  ASSERT_TRUE(client) << client.error().display();
  auto echoed = drive(client->request(ipc_test_request("echo", {{"x", 1}})));
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ(*echoed, nlohmann::json::parse(R"({"x":1})"));
  // The handler's failure text has to cross the socket and come back as an agent error with the
  // same words.
  auto failed = drive(ipc_request(*client, ipc_test_request("fail", {{"text", "bad request: no"}})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), IpcError::agent("bad request: no"));

  // Published between the connect and the subscription: kept for it.
  pushes.send(std::make_shared<const std::string>(R"({"type":"node-event","payload":{"n":0}})"));
  auto receiver = drive(client->subscribe());
  ASSERT_TRUE(receiver) << receiver.error().display();
  pushes.send(std::make_shared<const std::string>(R"({"type":"node-event","payload":{"n":1}})"));
  pushes.send(std::make_shared<const std::string>(R"({"type":"node-event","payload":{"n":2}})"));
  // Push 0 was sent before the subscription and must still come first, ahead of 1 and 2.
  for (int n : {0, 1, 2}) {
    auto push = drive(receiver->recv());
    ASSERT_TRUE(push);
    // nlohmann keeps object keys sorted, so the dump has "payload" before "type" although the text
    // sent had them the other way round.
    EXPECT_EQ((*push)->dump(), R"({"payload":{"n":)" + std::to_string(n) + R"(},"type":"node-event"})");
  }
  EXPECT_FALSE(receiver->try_recv()) << "nothing but the three pushes";
}

// Two connections are open: one subscribes and is dropped, while the other shows that plain
// requests do not count as subscribing and that the server goes on serving it afterwards.
TEST_F(IpcUnderTestClock, TheHandlerHoldsWhatItGaveASubscriberUntilItsConnectionEnds) {
  start_agent();
  auto watching = connect();
  auto asking = connect();
  ASSERT_TRUE(watching && asking);
  ASSERT_TRUE(drive(asking->request(ipc_test_request("echo"))));
  EXPECT_EQ(handler->subscribers(), 0u);
  auto receiver = drive(watching->subscribe());
  ASSERT_TRUE(receiver) << receiver.error().display();
  EXPECT_EQ(handler->subscribers(), 1u);
  // A second subscribe on the same connection counts once.
  ASSERT_TRUE(drive(watching->subscribe()));
  EXPECT_EQ(handler->subscribers(), 1u);
  // Assigning an error destroys the client held in the result. The receiver is let go as well, so
  // the test keeps no handle to that connection.
  watching = ConnectResult(boost::system::in_place_error, IpcError::not_running());
  receiver = {};
  // The server learns of the closed connection only when the loop runs, so the count is waited for
  // and not read at once.
  EXPECT_TRUE(drive_until([&] { return handler->subscribers() == 0; }));
  ASSERT_TRUE(drive(asking->request(ipc_test_request("echo"))));
}

TEST_F(IpcUnderTestClock, AnswersComeBackByIdInWhateverOrderTheyAreReady) {
  start_agent();
  auto client = connect();
  ASSERT_TRUE(client);
  std::optional<RequestResult> first, second;
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns the
  // client copy and the request after this call expression ends. The optional behind the pointer
  // must outlive the task.
  auto run_into = [](IpcClient c, nlohmann::json r, std::optional<RequestResult>* out) -> rt::Task<void> {
    out->emplace(co_await c.request(std::move(r)));
  };
  rt::spawn(ioc.get_executor(), run_into(*client, ipc_test_request("wait", {{"id", "a"}}), &first));
  rt::spawn(ioc.get_executor(), run_into(*client, ipc_test_request("wait", {{"id", "b"}}), &second));
  // Both requests must be waiting in the handler before either is released, or the answers might
  // simply come back in the order asked.
  ASSERT_TRUE(drive_until([&] { return handler->requests() == 2; }));
  handler->release("b");
  ASSERT_TRUE(drive_until([&] { return second.has_value(); }));
  // The answer to "b" must not complete the older request, which is still waiting for "a".
  EXPECT_FALSE(first.has_value());
  handler->release("a");
  ASSERT_TRUE(drive_until([&] { return first.has_value(); }));
  EXPECT_EQ(**first, "a");
  EXPECT_EQ(**second, "b");
}

TEST_F(IpcUnderTestClock, WaitingRequestsLearnThatTheAgentWentAwayAndLaterOnesThatItIsNotRunning) {
  start_agent();
  auto client = connect();
  ASSERT_TRUE(client);
  // Sized once and not resized afterwards, because the spawned tasks hold pointers to its
  // elements.
  std::vector<std::optional<RequestResult>> results(3);
  auto run_into = [](IpcClient c, nlohmann::json r, std::optional<RequestResult>* out) -> rt::Task<void> {
    out->emplace(co_await c.request(std::move(r)));
  };
  for (auto& r : results)
    rt::spawn(ioc.get_executor(), run_into(*client, ipc_test_request("wait", {{"id", "never"}}), &r));
  ASSERT_TRUE(drive_until([&] { return handler->requests() == 3; }));
  stop.cancel();
  // Waits for the client's side too: the request made further down must find the connection
  // already known to be closed, which gives a different error from being cut off while waiting.
  ASSERT_TRUE(drive_until([&] { return server.is_finished() && client->is_closed(); }));
  for (auto& r : results) {
    ASSERT_TRUE(drive_until([&] { return r.has_value(); }));
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().display(), "agent connection closed");
  }
  // A request begun after the close reports that the agent is not running, while the three caught
  // by the close report a closed connection.
  auto later = drive(client->request(ipc_test_request("echo")));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "agent is not running");
  // A stopped server takes its token file and its socket away, so a new connect fails as if no
  // agent had been started.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "agent.token"));
  EXPECT_FALSE(std::filesystem::exists(endpoint_paths(data_dir, env).socket));
  auto again = connect();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), IpcError::not_running());
  handler->release("never");
}

// The first connect finds neither file. The second finds a token but no socket, and must end in
// the same error.
TEST_F(IpcUnderTestClock, WithoutTokenOrSocketTheAgentIsNotRunning) {
  auto no_token = connect();
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().display(), "agent is not running");
  ASSERT_TRUE(write_token_file(data_dir, new_agent_token()));
  auto no_socket = connect();
  ASSERT_FALSE(no_socket);
  EXPECT_EQ(no_socket.error(), IpcError::not_running());
}

// A client that connects and says nothing, or answers the challenge too late,
// is dropped 5 s after its read began.
TEST_F(IpcUnderTestClock, TheAgentDropsAClientThatIsSilentForFiveSeconds) {
  start_agent();
  // The first round sends nothing. The second sends a valid hello and then leaves the challenge
  // unanswered.
  for (const bool answer_hello : {false, true}) {
    UnixSocket raw(ioc);
    // This blocking connect returns although the server task has not run yet: the kernel queues
    // the connection on the listening socket.
    raw.connect(asio::local::stream_protocol::endpoint(endpoint_paths(data_dir, env).socket.string()));
    if (answer_hello) {
      // 64 digits of '1' form a well-formed nonce of 32 bytes 0x11, so the hello gives the server
      // no reason to refuse it.
      const std::string hello = frame_line(Incoming{HelloFrame{{kIpcVersion, std::string(64, '1')}}});
      asio::write(raw, asio::buffer(hello));
    }
    LineReader reader(raw);
    // Read before the loop runs again, so the server cannot have begun its read earlier and the 5
    // s lower bound below holds.
    const auto started = clock.now();
    std::optional<LineResult> challenge;
    std::optional<LineResult> end;
    auto read_two = [](LineReader* r, std::optional<LineResult>* a, std::optional<LineResult>* b) -> rt::Task<void> {
      a->emplace(co_await r->read_line(kLineLimit));
      // The outer result tells whether the read worked, and the inner optional is empty at the end
      // of the stream. A second read makes sense only after a real line.
      if (a->value()->has_value()) b->emplace(co_await r->read_line(kLineLimit));
    };
    rt::spawn(ioc.get_executor(), read_two(&reader, &challenge, &end));
    ASSERT_TRUE(drive_until([&] { return answer_hello ? end.has_value() : challenge.has_value(); }));
    // In the silent round the first read already meets the end of the stream; in the other it gets
    // the challenge and the second read meets the end.
    const auto& last = answer_hello ? *end : *challenge;
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->has_value()) << "the end of the stream";
    EXPECT_GE(clock.now() - started, 5s);
    EXPECT_LT(clock.now() - started, 6s);
  }
}

// ---- the client against agents that misbehave ---------------------------------

enum class FakeAgentMode { close_after_hello, flipped_proof, error_frame, silent, no_acceptance, upper_case_hex };

void upper_case_in_place(std::string& text) {
  // std::toupper is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Serves one client at the agent's socket the way `mode` says, with the real token.
rt::Task<void> run_fake_agent(std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor, FakeAgentMode mode,
                              std::string token, std::string* after_challenge) {
  // as_tuple hands the error back as a value instead of throwing it out of the coroutine.
  auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  LineReader reader(socket);
  auto hello_line = co_await reader.read_line(kHandshakeLineLimit);
  // Returning destroys the socket, so the client sees the stream end where it expects a challenge.
  if (!hello_line || !*hello_line || mode == FakeAgentMode::close_after_hello) co_return;
  if (mode == FakeAgentMode::error_frame) {
    // The refusal takes the challenge's place and carries id 0, as the acceptance further down
    // does.
    std::string refusal = frame_line(Outgoing{ErrFrame{0, "IPC protocol mismatch: go away"}});
    co_await write_line(socket, std::move(refusal));
    co_return;
  }
  if (mode == FakeAgentMode::silent) {
    (void)co_await reader.read_line(kHandshakeLineLimit);  // until the client gives up
    co_return;
  }
  auto hello = read_incoming(**hello_line);
  // The nonce travels as 64 hex digits, the same form as a token, so the token parser decodes it.
  const auto client_nonce = parse_agent_token(std::get<HelloFrame>(*hello).hello.nonce);
  IpcValue agent_nonce{};
  // The byte 0xab gives the digits "ab", so upper-casing the nonce really changes its text.
  agent_nonce.fill(0xab);
  // The client's nonce goes first and the agent's second; the other order would give a different
  // proof.
  auto proof = ipc_proof(derive_ipc_key(token), wire::kIpcServerProofLabel, *client_nonce, agent_nonce);
  // Flips the lowest bit of the last byte, for example 0x40 to 0x41. The proof keeps its length
  // and form, so only comparing its value can reveal the change.
  if (mode == FakeAgentMode::flipped_proof) proof[31] ^= 1;
  std::string proof_hex = hex_lower(proof);
  std::string nonce_hex = hex_lower(agent_nonce);
  if (mode == FakeAgentMode::upper_case_hex) {
    upper_case_in_place(proof_hex);
    upper_case_in_place(nonce_hex);
  }
  std::string challenge = frame_line(Outgoing{ChallengeFrame{{nonce_hex, proof_hex}}});
  co_await write_line(socket, std::move(challenge));
  auto next = co_await reader.read_line(kHandshakeLineLimit);
  // Stays empty when the client hangs up instead of answering, which is how the test tells that no
  // proof was sent.
  if (next && *next) *after_challenge = **next;
  if (mode == FakeAgentMode::upper_case_hex) {
    std::string accepted = frame_line(Outgoing{OkFrame{0, nullptr}});
    co_await write_line(socket, std::move(accepted));
  } else if (mode == FakeAgentMode::no_acceptance) {
    (void)co_await reader.read_line(kLineLimit);
  }
}

TEST_F(IpcUnderTestClock, TheClientRefusesAgentsThatCannotProveThemselves) {
  // An empty error means that connect must succeed. waited is the least test-clock time connect
  // may take, with less than a second allowed on top.
  struct Case {
    FakeAgentMode mode;
    std::string error;
    bool proof_sent;
    std::chrono::seconds waited;
  };
  // In the first four cases the client must keep its own proof back, as the agent has not proven
  // itself. With no_acceptance the agent's proof was good and the client's has gone out, so the
  // error speaks of authentication instead.
  const Case cases[] = {
      {FakeAgentMode::close_after_hello, IpcError::endpoint_unverified().display(), false, 0s},
      {FakeAgentMode::flipped_proof, IpcError::endpoint_unverified().display(), false, 0s},
      {FakeAgentMode::error_frame, "protocol: IPC protocol mismatch: go away", false, 0s},
      {FakeAgentMode::silent, IpcError::endpoint_unverified().display(), false, 5s},
      {FakeAgentMode::no_acceptance, "authentication with the agent failed", true, 5s},
      {FakeAgentMode::upper_case_hex, "", true, 0s},
  };
  const std::string token = new_agent_token();
  ASSERT_TRUE(write_token_file(data_dir, token));
  const auto paths = endpoint_paths(data_dir, env);
  ASSERT_TRUE(prepare_endpoint_dirs(paths, env.uid));
  for (const auto& c : cases) {
    // Closing an acceptor leaves its socket file behind, and binding to an existing path fails. In
    // the first round there is nothing to remove, which is not an error.
    std::filesystem::remove(paths.socket);
    // The constructor binds and listens at once, so the client can connect before the fake agent's
    // coroutine has run.
    auto acceptor = std::make_shared<asio::local::stream_protocol::acceptor>(
        ioc, asio::local::stream_protocol::endpoint(paths.socket.string()));
    std::string after_challenge;
    auto fake = rt::spawn(ioc.get_executor(), run_fake_agent(acceptor, c.mode, token, &after_challenge));
    const auto started = clock.now();
    auto client = connect();
    const auto waited = clock.now() - started;
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error().display();
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().display(), c.error) << static_cast<int>(c.mode);
    }
    EXPECT_GE(waited, c.waited);
    EXPECT_LT(waited, c.waited + 1s);
    client = IpcError::not_running();  // drops the connection
    // The fake agent writes to after_challenge through a pointer, so it must be finished before
    // the string is read and before this round's locals go away.
    ASSERT_TRUE(drive_until([&] { return fake.is_finished(); })) << static_cast<int>(c.mode);
    EXPECT_EQ(after_challenge.find("proof") != std::string::npos, c.proof_sent) << after_challenge;
  }
}

// Fills a listener's backlog that nobody accepts; gives the descriptors.
std::vector<int> fill_backlog(const std::filesystem::path& socket) {
  std::vector<int> fds;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating NUL too; the path with it has to fit in sun_path.
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  // 64 is just an upper bound: the loop ends at the first connect the kernel turns away.
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so that a full queue gives EAGAIN instead of making connect wait for an
    // accept.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // errno is checked before close, which may change it.
      EXPECT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  // The caller has to close these; until then they keep their places in the queue.
  return fds;
}

TEST_F(IpcUnderTestClock, ABusySocketIsTriedTwentyTimesFiftyMillisecondsApart) {
  ASSERT_TRUE(write_token_file(data_dir, new_agent_token()));
  const auto paths = endpoint_paths(data_dir, env);
  ASSERT_TRUE(prepare_endpoint_dirs(paths, env.uid));
  asio::local::stream_protocol::acceptor listener(ioc);
  listener.open();
  listener.bind(asio::local::stream_protocol::endpoint(paths.socket.string()));
  // Asks for the smallest queue, so few connections fill it.
  listener.listen(0);
  auto queued = fill_backlog(paths.socket);
  // At least one connection must be queued, or the accept further down would block with nothing to
  // take.
  ASSERT_FALSE(queued.empty());

  // Busy on every attempt: not running, after about a second.
  const auto started = clock.now();
  auto busy = connect();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), IpcError::not_running());
  // 20 waits of 50 ms make exactly 1 s. The equality can be strict because the test clock moves
  // only when told to.
  EXPECT_EQ(clock.now() - started, 20 * 50ms);

  // Busy 19 times, then a place comes free: it connects (and then waits for a
  // challenge that this listener never sends).
  std::optional<ConnectResult> result;
  auto run_connect = [](std::filesystem::path d, EndpointEnvironment e,
                        std::optional<ConnectResult>* out) -> rt::Task<void> {
    out->emplace(co_await ipc_connect(std::move(d), std::move(e)));
  };
  rt::spawn(ioc.get_executor(), run_connect(data_dir, env, &result));
  for (int attempt = 1; attempt <= 19; ++attempt) {
    // The first attempt needs no step of the clock. The 18 steps after it bring attempts 2 to 19,
    // at 50 ms to 900 ms.
    if (attempt > 1) {
      ASSERT_TRUE(clock.advance_to_next());
    }
    testing::run_ready(ioc);
    ASSERT_FALSE(result.has_value());
  }
  asio::local::stream_protocol::socket taken(ioc);
  // Taking one queued connection frees one place, which the twentieth attempt can use.
  listener.accept(taken);
  ASSERT_TRUE(drive_until([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  // endpoint_unverified and not not_running shows that the connection was made and the handshake
  // then failed.
  EXPECT_EQ(result->error(), IpcError::endpoint_unverified());
  for (int fd : queued) ::close(fd);
}

TEST_F(IpcUnderTestClock, ASocketOfAnotherUserIsAnImpostor) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  start_agent();
  const auto socket = endpoint_paths(data_dir, env).socket;
  // The real agent still listens and its token is right; only the owner of the socket file
  // differs, so the refusal must rest on that.
  ASSERT_EQ(::chown(socket.c_str(), 54321, 54321), 0);
  auto client = connect();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), IpcError::endpoint_unverified());
  EXPECT_EQ(handler->requests(), 0u);
}

}  // namespace
}  // namespace vhb::ipc
