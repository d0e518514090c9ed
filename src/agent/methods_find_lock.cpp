// find_device and lock_device ask another device to ring, locate or lock
// itself, one request and one answer on a feature stream of their own;
// presence_lock and set_presence_lock read and set which trusted device's
// absence locks this computer.
#include "agent/find_lock_requests.hpp"
#include "agent/method_table.hpp"
#include "feature/find_lock_streams.hpp"
#include "node/team_presence.hpp"
#include "presence/presence_lock.hpp"

namespace vhb::agent {

namespace {

// Whether a failed orderly close after a good answer fails the request.
enum class CloseFailure : std::uint8_t { fails, ignored };

// The stream is held by reference and must outlive the returned task; the payload is owned. With a
// good answer and a failed close, `fails` returns the close error and drops the answer, while
// `ignored` still returns the answer.
template <class Reply, class Payload>
rt::Task<RoadResult<Reply>> exchange_and_close(session::SessionStream& stream, protocol::MessageType type,
                                               Payload payload, protocol::MessageType expected,
                                               CloseFailure close_failure) {
  auto exchanging = exchange_one<Reply>(stream, type, std::move(payload), expected);
  auto answer = co_await std::move(exchanging);
  // A failed exchange returns at once with its own error, without trying the orderly close.
  if (!answer) co_return answer.error();
  auto closing = close_road_stream(stream);
  auto closed = co_await std::move(closing);
  if (!closed && close_failure == CloseFailure::fails) co_return closed.error();
  co_return std::move(*answer);
}

// Connects to `device` for `capability`, opens its stream and runs `ask` on it.
template <class Reply, class Ask>
rt::Task<RoadResult<Reply>> ask_device(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                       protocol::Capability capability, Ask ask) {
  // Connecting, opening and asking run strictly in turn, and the first failure is returned as it
  // came, so the caller can't tell from the type which step it was.
  auto connecting = connect_for(std::move(node), device, capability);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  // The session is moved into the opening step and must not be used afterwards.
  auto opening = open_road_stream(std::move(*session), capability);
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  // The task from `ask` refers to `stream`, which lives in this coroutine's frame. Awaiting it
  // here, and not handing the task back, keeps the stream alive until the answer is in.
  auto asking = ask(*stream);
  co_return co_await std::move(asking);
}

rt::Task<TextResult<feature::DeviceLocation>> find_device(std::shared_ptr<Agent> agent, req::FindDevice params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<feature::DeviceLocation>(device.error());
  // The other device clamps the ring time itself; this side always asks 30 s.
  feature::FindRequest request{params.ring, feature::kDefaultRingSecs, params.locate, std::move(params.message)};
  // The closure owns the request, since it runs only after the connection and stream are ready.
  // request_find takes its argument by value and so gets a copy of its own, leaving the captured
  // one untouched.
  auto asking = ask_device<feature::DeviceLocation>(
      agent->node, *device, protocol::Capability::FindDevice,
      [request = std::move(request)](session::SessionStream& stream) { return request_find(stream, request); });
  auto found = co_await std::move(asking);
  // Failures on the way to the other device are put into words by feature_service_text; a selector
  // that did not resolve was refused above with its own text.
  if (!found) co_return refuse<feature::DeviceLocation>(feature_service_text(found.error()));
  co_return reply(std::move(*found));
}

rt::Task<TextResult<LockResult>> lock_device(std::shared_ptr<Agent> agent, req::LockDevice params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<LockResult>(device.error());
  auto asking =
      ask_device<feature::LockDone>(agent->node, *device, protocol::Capability::LockScreen,
                                    [](session::SessionStream& stream) { return request_screen_lock(stream); });
  // Only a failed exchange, which here includes a failed close, becomes a refusal. An answer with
  // locked == false is still a normal reply, with the other side's note beside it.
  auto done = co_await std::move(asking);
  if (!done) co_return refuse<LockResult>(feature_service_text(done.error()));
  co_return reply(LockResult{done->locked, std::move(done->note)});
}

using PresenceReply = std::optional<presence::PresenceLock>;

// Loading blocks, so it runs on the node's workers and not on the coroutine's own thread. The
// closure copies the data directory and needs nothing from the node while it runs.
rt::Task<PresenceReply> stored_presence_lock(std::shared_ptr<node::Node> node) {
  auto reading =
      rt::run_blocking(node->workers, [dir = node->config.data_dir] { return presence::load_presence_lock(dir); });
  auto read = co_await std::move(reading);
  // There are two layers here: whether the read worked, and whether a lock is stored. Both a
  // failed read and no stored lock come out as nullopt, so callers cannot tell them apart.
  co_return read ? std::move(*read) : std::nullopt;
}

// The request has no fields that are read, and the handler has no refusal path.
rt::Task<TextResult<PresenceReply>> presence_lock(std::shared_ptr<Agent> agent, req::PresenceLock) {
  auto reading = stored_presence_lock(agent->node);
  co_return reply(co_await std::move(reading));
}

// Without a device the setting stays empty and is passed on that way; grace_secs is then not
// looked at. A device that doesn't resolve is refused before anything is set.
rt::Task<TextResult<PresenceReply>> set_presence_lock(std::shared_ptr<Agent> agent, req::SetPresenceLock params) {
  std::optional<node::PresenceLockSetting> setting;
  if (params.device) {
    auto device = agent->resolve_device(*params.device);
    if (!device) co_return refuse<PresenceReply>(device.error());
    // The default stands in only for an absent value: a grace_secs of 0 stays 0.
    setting = node::PresenceLockSetting{*device, params.grace_secs.value_or(node::kDefaultPresenceGraceSecs)};
  }
  auto setting_lock = node::set_presence_lock(agent->node, setting);
  auto set = co_await std::move(setting_lock);
  if (!set) co_return refuse<PresenceReply>(set.error().display());
  // The reply is read back after the change has succeeded, so it shows what is stored and not an
  // echo of the request. Reading earlier would return the old setting.
  auto reading = stored_presence_lock(agent->node);
  co_return reply(co_await std::move(reading));
}

}  // namespace

// This is a plain function that hands on the task, so the caller must keep the stream alive until
// that task is done. The location is complete once the answer has arrived, so a close that fails
// afterwards does not cost the caller the result.
rt::Task<RoadResult<feature::DeviceLocation>> request_find(session::SessionStream& stream,
                                                           feature::FindRequest request) {
  return exchange_and_close<feature::DeviceLocation>(stream, protocol::MessageType::FindRequest, std::move(request),
                                                     protocol::MessageType::FindResult, CloseFailure::ignored);
}

// Here the close counts: a LockDone that arrived is still reported as an error if the stream then
// fails to close in order.
rt::Task<RoadResult<feature::LockDone>> request_screen_lock(session::SessionStream& stream) {
  return exchange_and_close<feature::LockDone>(stream, protocol::MessageType::LockRequest, session::EmptyPayload{},
                                               protocol::MessageType::LockDone, CloseFailure::fails);
}

// The four handlers return different reply types, while request_find and request_screen_lock stay
// outside the table as functions that work on a stream already open.
void add_find_lock_methods(MethodTable& table) {
  table.set<req::FindDevice>(find_device);
  table.set<req::LockDevice>(lock_device);
  table.set<req::PresenceLock>(presence_lock);
  table.set<req::SetPresenceLock>(set_presence_lock);
}

}  // namespace vhb::agent
