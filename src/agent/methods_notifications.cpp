// send_notification, reply_notification and dismiss_notification: each
// resolves its selector before anything is connected, then gets the device's
// session for "notification" (the policy's switch, then the live session or a
// dial; even for a notification that is then not sent) and runs the feature's
// one-message exchange on it.
#include "agent/method_table.hpp"
#include "feature/notification_send.hpp"

namespace vhb::agent {

namespace {

// An exchange that yields nothing is answered with true, any other with its value as JSON. The
// choice has to be `if constexpr`: with T = void there is no value to dereference, and the
// discarded branch is never instantiated. Errors are handled first, alike for both.
template <class T>
TextResult<nlohmann::json> notification_answer(const session::ExtendedResult<T>& done) {
  if (!done) return refuse<nlohmann::json>(done.error().display());
  if constexpr (std::is_void_v<T>) {
    return json_reply(true);
  } else {
    return json_reply(*done);
  }
}

// The order is selector, session, exchange, and each step refuses with its own error text, so a
// failed connection means the exchange is never started.
rt::Task<TextResult<nlohmann::json>> send_notification(std::shared_ptr<Agent> agent, req::SendNotification params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto connecting = agent->node->connect_for_feature(*device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(session.error().display());
  // The session is handed over to the exchange for good; this handler keeps nothing to close
  // afterwards. The privacy choice is passed on and not applied here.
  auto sending = feature::send_notification_on(std::move(*session), std::move(params.notification), params.privacy);
  co_return notification_answer(co_await std::move(sending));
}

// The key and text are passed on as received, so an unknown key or an empty text is not caught at
// this point.
rt::Task<TextResult<nlohmann::json>> reply_notification(std::shared_ptr<Agent> agent, req::ReplyNotification params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto connecting = agent->node->connect_for_feature(*device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(session.error().display());
  auto replying = feature::reply_notification_on(std::move(*session), std::move(params.key), std::move(params.text));
  co_return notification_answer(co_await std::move(replying));
}

// It needs the same "notification" capability as sending and replying, so one setting governs all
// three; there is no separate one for dismissing.
rt::Task<TextResult<nlohmann::json>> dismiss_notification(std::shared_ptr<Agent> agent,
                                                          req::DismissNotification params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto connecting = agent->node->connect_for_feature(*device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(session.error().display());
  auto dismissing = feature::dismiss_notification_on(std::move(*session), std::move(params.key));
  co_return notification_answer(co_await std::move(dismissing));
}

}  // namespace

// Leaving out a line here would still compile, but that request would not get its handler from
// this function.
void add_notification_methods(MethodTable& table) {
  table.set<req::SendNotification>(send_notification);
  table.set<req::ReplyNotification>(reply_notification);
  table.set<req::DismissNotification>(dismiss_notification);
}

}  // namespace vhb::agent
