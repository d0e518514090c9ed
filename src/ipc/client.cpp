#include "ipc/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "ipc/endpoint.hpp"
#include "ipc/frames.hpp"
#include "ipc/line_reader.hpp"
#include "ipc/token.hpp"
#include "platform/file_contents.hpp"
#include "rt/event.hpp"
#include "rt/mpsc.hpp"
#include "rt/oneshot.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "wire/constants.hpp"

namespace vhb::ipc {

namespace asio = boost::asio;
using ClientResult = boost::system::result<void, IpcError>;
// The agent's answer, or its error text ("agent connection closed" when it went away).
// (A plain record: the runtime's queues hold no result types.)
struct Reply {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

struct IpcClient::Core {
  explicit Core(UnixSocket s) : socket(std::move(s)), reader(socket) {}
  UnixSocket socket;
  LineReader reader;
  // The reader task and the requests all run on the io_context the client
  // was connected on: no lock.
  std::map<std::uint64_t, rt::OneshotSender<Reply>> pending;
  std::optional<rt::BroadcastSender<ClientPush>> pushes{std::in_place, kClientPushCapacity};
  std::atomic<std::uint64_t> next_id{1};
  rt::CancellationToken closed;  // cancelled once the pending table is drained
  rt::Event closed_event;
};

// What the handles share: dropping the last one closes the queue, which ends the writer.
struct IpcClient::Shared {
  LineSender queue;
  std::shared_ptr<Core> core;
};

namespace {

constexpr auto kBusyRetryDelay = std::chrono::milliseconds(50);
constexpr std::size_t kClientQueue = 256;

enum class ConnectAttempt : std::uint8_t { connected, busy, refused };

// One non-blocking connect: a Unix socket connects at once, is refused, or
// finds the listener's backlog full (EAGAIN).
ConnectAttempt connect_once(const std::filesystem::path& path, int& fd_out) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ConnectAttempt::refused;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) {
    ::close(fd);
    return ConnectAttempt::refused;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_out = fd;
    return ConnectAttempt::connected;
  }
  const bool busy = errno == EAGAIN;
  ::close(fd);
  return busy ? ConnectAttempt::busy : ConnectAttempt::refused;
}

// The socket must be a socket of this user before we knock: a file another
// user put in its place is an impostor, a missing one an absent agent.
boost::system::result<void, IpcError> check_socket_file(const std::filesystem::path& path, uid_t uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return IpcError::not_running();
  if (!S_ISSOCK(st.st_mode) || st.st_uid != uid) return IpcError::endpoint_unverified();
  return {};
}

rt::Task<boost::system::result<int, IpcError>> open_agent_socket(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    int fd = -1;
    switch (connect_once(path, fd)) {
      case ConnectAttempt::connected: co_return fd;
      case ConnectAttempt::refused: co_return IpcError::not_running();
      case ConnectAttempt::busy: co_await rt::sleep_for(kBusyRetryDelay); break;
    }
  }
  co_return IpcError::not_running();
}

// Steps 8 and 9 of the client's handshake: the agent's challenge, checked
// before anything derived from the token leaves this process.
rt::Task<boost::system::result<IpcValue, IpcError>> verify_challenge(IpcClient::Core& core, const IpcKey& key,
                                                                     const IpcValue& client_nonce) {
  auto line = co_await read_handshake_line(core.reader);
  if (!line || !*line) co_return IpcError::endpoint_unverified();
  auto frame = read_outgoing(**line);
  if (!frame) co_return IpcError::endpoint_unverified();
  if (const auto* err = std::get_if<ErrFrame>(&*frame); err != nullptr && err->id == 0)
    co_return IpcError::protocol(err->err);
  const auto* challenge = std::get_if<ChallengeFrame>(&*frame);
  if (challenge == nullptr) co_return IpcError::endpoint_unverified();
  const auto agent_nonce = parse_agent_token(challenge->challenge.nonce);
  const auto agent_proof = parse_agent_token(challenge->challenge.proof);
  if (!agent_nonce || !agent_proof) co_return IpcError::endpoint_unverified();
  const auto expected = ipc_proof(key, wire::kIpcServerProofLabel, client_nonce, *agent_nonce);
  if (!crypto::constant_time_equal(expected, *agent_proof)) co_return IpcError::endpoint_unverified();
  co_return *agent_nonce;
}

rt::Task<ClientResult> client_handshake(IpcClient::Core& core, const std::string& token) {
  const IpcKey key = derive_ipc_key(token);
  const auto client_nonce = crypto::random_array<kIpcValueSize>();
  const auto hello = frame_line(Incoming{HelloFrame{{kIpcVersion, hex_lower(client_nonce)}}});
  if (auto written = co_await write_line(core.socket, hello); !written) co_return IpcError::io(written.error());
  auto agent_nonce = co_await verify_challenge(core, key, client_nonce);
  if (!agent_nonce) co_return agent_nonce.error();

  const auto proof = ipc_proof(key, wire::kIpcClientProofLabel, *agent_nonce, client_nonce);
  std::string proof_line = frame_line(Incoming{ProofFrame{hex_lower(proof)}});
  if (auto written = co_await write_line(core.socket, std::move(proof_line)); !written)
    co_return IpcError::io(written.error());

  auto accepted = co_await read_handshake_line(core.reader);
  if (!accepted) {
    const auto& e = accepted.error();
    if (e.kind == LineError::Kind::timed_out) co_return IpcError::auth_failed();
    if (e.invalid_data()) co_return IpcError::protocol("handshake line too long");
    co_return IpcError::io(e.io);
  }
  if (!*accepted) co_return IpcError::auth_failed();
  auto frame = read_outgoing(**accepted);
  const auto* ok = frame ? std::get_if<OkFrame>(&*frame) : nullptr;
  if (ok == nullptr || ok->id != 0) co_return IpcError::auth_failed();
  co_return ClientResult();
}

// Once the last handle has gone, the agent is told that nothing more comes:
// it ends the connection, and no subscription of a client that nobody holds
// stays behind in it.
rt::Task<void> client_writer_task(std::shared_ptr<IpcClient::Core> core, LineReceiver queue) {
  co_await write_queued_lines(core->socket, queue);
  boost::system::error_code ignored;
  core->socket.shutdown(UnixSocket::shutdown_send, ignored);
}

void complete_reply(IpcClient::Core& core, std::uint64_t id, Reply reply) {
  std::optional<rt::OneshotSender<Reply>> slot;
  auto it = core.pending.find(id);
  if (it == core.pending.end()) return;  // its caller gave up, or an id never used
  slot.emplace(std::move(it->second));
  core.pending.erase(it);
  (void)slot->send(std::move(reply));
}

rt::Task<void> client_reader_task(std::shared_ptr<IpcClient::Core> core) {
  for (;;) {
    auto line = co_await core->reader.read_line(kLineLimit);
    if (!line || !*line) break;
    auto frame = read_outgoing(**line);
    if (!frame) break;
    if (auto* ok = std::get_if<OkFrame>(&*frame)) {
      complete_reply(*core, ok->id, Reply{true, std::move(ok->ok), {}});
    } else if (auto* err = std::get_if<ErrFrame>(&*frame)) {
      complete_reply(*core, err->id, Reply{false, nullptr, std::move(err->err)});
    } else if (auto* push = std::get_if<PushFrame>(&*frame)) {
      if (core->pushes) core->pushes->send(std::make_shared<const nlohmann::json>(std::move(push->push)));
    } else {
      break;  // a challenge after the handshake
    }
  }
  std::map<std::uint64_t, rt::OneshotSender<Reply>> waiting;
  waiting.swap(core->pending);
  core->pushes.reset();  // receivers see the channel closed
  for (auto& [id, slot] : waiting) (void)slot.send(Reply{false, nullptr, "agent connection closed"});
  core->closed.cancel();
  core->closed_event.set();
}

}  // namespace

rt::Task<boost::system::result<nlohmann::json, IpcError>> IpcClient::request(nlohmann::json request) const {
  Core& core = *shared_->core;
  if (core.closed.is_cancelled()) co_return IpcError::not_running();
  const std::uint64_t id = core.next_id.fetch_add(1);
  auto [slot, reply] = rt::oneshot<Reply>();
  core.pending.emplace(id, std::move(slot));
  auto remove_entry = [&core, id] { core.pending.erase(id); };
  std::string line = frame_line(Incoming{ReqFrame{id, std::move(request)}});
  auto queued = co_await shared_->queue.send(std::move(line));
  if (!queued) {
    remove_entry();
    co_return IpcError::not_running();
  }
  auto answer = co_await reply.recv(core.closed);
  if (!answer && answer.error() == rt::ChannelError::cancelled) {
    remove_entry();
    answer = reply.take();
  }
  if (!answer) co_return IpcError::not_running();
  if (!answer->ok) co_return IpcError::agent(std::move(answer->error));
  co_return std::move(answer->value);
}

rt::Task<boost::system::result<rt::BroadcastReceiver<ClientPush>, IpcError>> IpcClient::subscribe() const {
  std::optional<rt::BroadcastReceiver<ClientPush>> receiver;
  if (!shared_->core->pushes) co_return IpcError::not_running();
  receiver.emplace(shared_->core->pushes->subscribe());
  nlohmann::json subscription = nlohmann::json::object();  // no braced list: g++ 12 miscompiles one in a coroutine
  subscription["method"] = "subscribe";
  auto answered = co_await request(std::move(subscription));
  if (!answered) co_return answered.error();
  co_return std::move(*receiver);
}

rt::Task<void> IpcClient::closed() const { co_await shared_->core->closed_event.wait(); }

bool IpcClient::is_closed() const { return shared_->core->closed.is_cancelled(); }

rt::Task<boost::system::result<IpcClient, IpcError>> ipc_connect(std::filesystem::path data_dir,
                                                                 EndpointEnvironment env) {
  // Two small reads at connect time (the token, the socket's owner) stay on
  // this thread: a connect happens once per attach, not per request.
  auto token = platform::read_file_contents(token_file_path(data_dir));
  if (!token || !codec::is_valid_utf8(*token)) co_return IpcError::not_running();
  const EndpointPaths paths = endpoint_paths(data_dir, env);
  if (auto checked = check_socket_file(paths.socket, env.uid); !checked) co_return checked.error();

  auto fd = co_await open_agent_socket(paths.socket);
  if (!fd) co_return fd.error();
  auto ex = co_await asio::this_coro::executor;
  auto core = std::make_shared<IpcClient::Core>(UnixSocket(ex, asio::local::stream_protocol(), *fd));
  if (socket_peer_uid(*fd) != env.uid) co_return IpcError::endpoint_unverified();

  if (auto shaken = co_await client_handshake(*core, *token); !shaken) co_return shaken.error();

  auto [queue, queue_rx] = line_queue(core->socket, kClientQueue);
  rt::spawn(ex, client_writer_task(core, std::move(queue_rx)));
  rt::spawn(ex, client_reader_task(core));
  co_return IpcClient(std::make_shared<IpcClient::Shared>(IpcClient::Shared{std::move(queue), std::move(core)}));
}

rt::Task<boost::system::result<IpcClient, IpcError>> ipc_connect(std::filesystem::path data_dir) {
  co_return co_await ipc_connect(std::move(data_dir), current_endpoint_environment());
}

}  // namespace vhb::ipc
