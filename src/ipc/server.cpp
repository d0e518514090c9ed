#include "ipc/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "ipc/frames.hpp"
#include "ipc/line_reader.hpp"
#include "ipc/token.hpp"
#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/heap_trim.hpp"
#include "rt/mpsc.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt/spawn_unjoined.hpp"
#include "wire/constants.hpp"

namespace vhb::ipc {

namespace {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;
using ServerResult = boost::system::result<void, IpcError>;

constexpr std::string_view kLogTarget = "vhb_ipc";
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

const char* const kV1Refusal = "IPC protocol v1 is no longer supported; update the SDK (v0.5 or later)";

std::string version_mismatch_text(std::uint32_t client_version) {
  return fmt::format("IPC protocol mismatch: client speaks v{}, agent speaks v{}; update and restart the app",
                     client_version, kIpcVersion);
}

// A handshake read's failure as the agent counts it.
IpcError server_handshake_error(const LineError& e) {
  if (e.kind == LineError::Kind::timed_out) return IpcError::auth_failed();
  if (e.invalid_data()) return IpcError::protocol("handshake line too long");
  return IpcError::io(e.io);
}

// A read error after the handshake.
IpcError line_read_error(const LineError& e) {
  if (e.kind == LineError::Kind::too_long) return IpcError::io_text("line too long");
  if (e.kind == LineError::Kind::not_utf8) return IpcError::io_text("stream did not contain valid UTF-8");
  return IpcError::io(e.io);
}

struct Connection {
  explicit Connection(UnixSocket s) : socket(std::move(s)), reader(socket) {}
  UnixSocket socket;
  LineReader reader;
};

// Runs the agent's side of the handshake; the connection is established when it succeeds.
rt::Task<ServerResult> agent_handshake(Connection& conn, const std::string& token) {
  auto hello_line = co_await read_handshake_line(conn.reader);
  if (!hello_line) co_return server_handshake_error(hello_line.error());
  if (!*hello_line) co_return IpcError::auth_failed();
  auto hello = read_incoming(**hello_line);
  if (!hello) co_return IpcError::auth_failed();
  if (std::holds_alternative<AuthFrame>(*hello)) {
    std::string refusal = frame_line(Outgoing{ErrFrame{0, kV1Refusal}});
    co_await write_line(conn.socket, std::move(refusal));
    co_return IpcError::auth_failed();
  }
  const auto* frame = std::get_if<HelloFrame>(&*hello);
  if (frame == nullptr) co_return IpcError::auth_failed();
  if (frame->hello.v != kIpcVersion) {
    std::string mismatch = frame_line(Outgoing{ErrFrame{0, version_mismatch_text(frame->hello.v)}});
    co_await write_line(conn.socket, std::move(mismatch));
    co_return IpcError::auth_failed();
  }
  const auto client_nonce = parse_agent_token(frame->hello.nonce);
  if (!client_nonce) co_return IpcError::auth_failed();

  const IpcKey key = derive_ipc_key(token);
  const auto agent_nonce = crypto::random_array<kIpcValueSize>();
  const auto agent_proof = ipc_proof(key, wire::kIpcServerProofLabel, *client_nonce, agent_nonce);
  const auto challenge = frame_line(Outgoing{ChallengeFrame{{hex_lower(agent_nonce), hex_lower(agent_proof)}}});
  if (auto written = co_await write_line(conn.socket, challenge); !written) co_return IpcError::io(written.error());

  auto proof_line = co_await read_handshake_line(conn.reader);
  if (!proof_line) co_return server_handshake_error(proof_line.error());
  if (!*proof_line) co_return IpcError::auth_failed();
  auto proof = read_incoming(**proof_line);
  const auto* proof_frame = proof ? std::get_if<ProofFrame>(&*proof) : nullptr;
  if (proof_frame == nullptr) co_return IpcError::auth_failed();
  const auto client_proof = parse_agent_token(proof_frame->proof);
  const auto expected = ipc_proof(key, wire::kIpcClientProofLabel, agent_nonce, *client_nonce);
  if (!client_proof || !crypto::constant_time_equal(*client_proof, expected)) co_return IpcError::auth_failed();
  co_return ServerResult();
}

// The only writer after the handshake: what is queued goes out in as few writes as it can.
rt::Task<void> ipc_writer_task(std::shared_ptr<Connection> conn, LineReceiver queue) {
  co_await write_queued_lines(conn->socket, queue);
}

// A request at least this long leaves megabytes of freed heap behind.
constexpr std::size_t kLargeRequest = 1024 * 1024;

// `churn` is held until the answer is queued: a large request's heap goes
// back to the system once the last one is done.
rt::Task<void> ipc_request_task(std::shared_ptr<IpcRequestHandler> handler, nlohmann::json request, std::uint64_t id,
                                LineSender queue, [[maybe_unused]] std::shared_ptr<rt::HeapChurn> churn) {
  auto answer = co_await handler->handle(std::move(request));
  std::string line = answer ? frame_line(Outgoing{OkFrame{id, std::move(*answer)}})
                            : frame_line(Outgoing{ErrFrame{id, answer.error()}});
  co_await queue.send(std::move(line));  // a closed queue drops the answer
}

// Forwards the agent's pushes once the client subscribed; a receiver that
// fell behind skips what it lost. Ends when the channel or the queue closes,
// or `stop` fires; `ended` tells the connection the first two.
rt::Task<void> ipc_push_task(rt::BroadcastReceiver<PushText> pushes, LineSender queue, rt::CancellationToken stop,
                             rt::CancellationToken ended) {
  for (;;) {
    auto push = co_await pushes.recv(stop);
    if (!push) {
      if (push.error().kind == rt::BroadcastError::Kind::lagged) continue;
      if (push.error().kind == rt::BroadcastError::Kind::closed) ended.cancel();
      co_return;
    }
    std::string line = push_frame_line(**push);
    auto queued = co_await queue.send(std::move(line), stop);
    if (!queued) {
      if (queued.error() == rt::ChannelError::closed) ended.cancel();
      co_return;
    }
  }
}

// Forwards each camera session's newest frame push whenever the queue takes one.
rt::Task<void> ipc_frame_task(rt::FrameReceiver<BoardValue> frames, LineSender queue, rt::CancellationToken stop) {
  auto send = [queue, stop](PushText push) mutable -> rt::Task<bool> {
    auto queued = co_await queue.send(push_frame_line(*push), stop);
    co_return queued.has_value();
  };
  co_await forward_board_frames(std::move(frames), std::move(send), stop);
}

// Cancels what waits on `io`; one that was closed meanwhile has nothing to cancel.
template <class Io>
void cancel_quietly(Io& io) {
  boost::system::error_code ignored;
  io.cancel(ignored);
}

rt::Task<ServerResult> run_ipc_connection(std::shared_ptr<Connection> conn, std::shared_ptr<IpcRequestHandler> handler,
                                          std::shared_ptr<const std::string> token,
                                          rt::BroadcastReceiver<PushText> pushes,
                                          std::shared_ptr<const FrameBoard> frames, rt::CancellationToken stop) {
  auto ex = co_await asio::this_coro::executor;
  // The agent's stop, and the push task's end, interrupt the line being read.
  const rt::CancellationToken ended = stop.child();
  // The posted cancel may find the socket closed already: the error form, never a throw.
  auto interrupt = ended.on_cancel([conn, ex] { asio::post(ex, [conn] { cancel_quietly(conn->socket); }); });

  auto handshake = co_await agent_handshake(*conn, *token);
  if (!handshake) co_return handshake;

  auto [queue, queue_rx] = line_queue(conn->socket, kOutgoingQueue);
  auto writer = rt::spawn(ex, ipc_writer_task(conn, std::move(queue_rx)));
  if (!queue.offer(frame_line(Outgoing{OkFrame{0, nullptr}}))) co_return IpcError::not_running();

  const rt::CancellationToken push_stop = ended.child();
  struct PushStopGuard {
    rt::CancellationToken token;
    ~PushStopGuard() { token.cancel(); }
  } push_guard{push_stop};
  bool subscribed = false;
  std::shared_ptr<void> subscriber;  // the handler's, for as long as the client stays
  for (;;) {
    auto line = co_await conn->reader.read_line(kLineLimit);
    if (ended.is_cancelled()) break;
    if (!line) co_return line_read_error(line.error());
    if (!*line) break;
    std::shared_ptr<rt::HeapChurn> churn;
    if ((*line)->size() >= kLargeRequest) {
      if (auto pool = handler->heap_workers()) churn = std::make_shared<rt::HeapChurn>(ex, std::move(*pool));
    }
    auto frame = read_incoming(**line);
    line->reset();  // parsed: its bytes are not needed any more
    auto* req = frame ? std::get_if<ReqFrame>(&*frame) : nullptr;
    if (req == nullptr) co_return IpcError::protocol("bad request");
    const auto method = req->req.is_object() ? req->req.find("method") : req->req.end();
    if (req->req.is_object() && method != req->req.end() && *method == "subscribe") {
      if (!subscribed) {
        subscribed = true;
        subscriber = handler->subscribed();
        rt::spawn(ex, ipc_push_task(std::move(pushes), queue, push_stop, ended));
        if (frames) rt::spawn(ex, ipc_frame_task(frames->subscribe(), queue, push_stop));
      }
      std::string subscribed_line = frame_line(Outgoing{OkFrame{req->id, nullptr}});
      co_await queue.send(std::move(subscribed_line));
      continue;
    }
    rt::spawn_unjoined(ex, ipc_request_task(handler, std::move(req->req), req->id, queue, std::move(churn)));
  }
  subscriber.reset();
  push_stop.cancel();
  queue.reset();
  // Shutdown waits on no client: the socket closes under a writer still busy.
  if (stop.is_cancelled()) {
    conn->socket.close();
    co_return ServerResult();
  }
  co_await writer.join();
  co_return ServerResult();
}

rt::Task<void> handle_ipc_connection(std::shared_ptr<Connection> conn, std::shared_ptr<IpcRequestHandler> handler,
                                     std::shared_ptr<const std::string> token, rt::BroadcastReceiver<PushText> pushes,
                                     std::shared_ptr<const FrameBoard> frames, rt::CancellationToken stop) {
  auto ended = co_await run_ipc_connection(std::move(conn), std::move(handler), std::move(token), std::move(pushes),
                                           std::move(frames), std::move(stop));
  if (!ended) VHB_LOG_DEBUG(kLogTarget, "ipc client ended", log::field("error", ended.error().display()));
}

}  // namespace

rt::Task<void> serve_agent_socket(AgentEndpoint endpoint, std::shared_ptr<IpcRequestHandler> handler, PushSender pushes,
                                  rt::CancellationToken stop) {
  co_await serve_agent_socket(std::move(endpoint), std::move(handler), std::move(pushes), nullptr, std::move(stop));
}

rt::Task<void> serve_agent_socket(AgentEndpoint endpoint, std::shared_ptr<IpcRequestHandler> handler, PushSender pushes,
                                  std::shared_ptr<const FrameBoard> frames, rt::CancellationToken stop) {
  auto ex = co_await asio::this_coro::executor;
  // Shared with the cancel callback, which may run after this frame has gone.
  auto acceptor = std::make_shared<stream_protocol::acceptor>(ex, stream_protocol(), endpoint.take_listen_fd());
  auto token = std::make_shared<const std::string>(endpoint.token());
  auto interrupt = stop.on_cancel([acceptor, ex] { asio::post(ex, [acceptor] { cancel_quietly(*acceptor); }); });
  const uid_t own_uid = ::geteuid();
  while (!stop.is_cancelled()) {
    // The receiver exists from the moment the client connects, so pushes
    // published during its handshake wait for its subscription.
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (stop.is_cancelled()) break;
    if (ec) {
      VHB_LOG_WARN(kLogTarget, "ipc accept failed", log::field("error", ec.message()));
      co_await rt::sleep_for(kAcceptRetryDelay, stop);
      continue;
    }
    auto receiver = pushes.subscribe();
    // Another user's program is closed before it sees a byte of the handshake.
    if (socket_peer_uid(socket.native_handle()) != own_uid) {
      VHB_LOG_DEBUG(kLogTarget, "ipc client ended", log::field("error", "connection from another user refused"));
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    rt::spawn(ex, handle_ipc_connection(std::move(conn), handler, token, std::move(receiver), frames, stop));
  }
  interrupt.reset();
  acceptor->close();
  endpoint.close();
}

}  // namespace vhb::ipc
