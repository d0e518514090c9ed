#pragma once
// The local API's method table: one entry per method index of `Request`.
// A group of methods is one file, methods_<group>.cpp, with its handlers and
// an add_<group>_methods that sets them here. A handler takes the agent and
// its method's params and gives the reply record that the method's writer
// turns into JSON (a plain JSON value for methods without a record of
// their own), or the request's error text; `set` checks that at compile time.
#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent/agent.hpp"
#include "agent/reply_traits.hpp"
#include "agent/request.hpp"

namespace vhb::agent {

using DispatchResult = boost::system::result<nlohmann::json, std::string>;

namespace detail {
template <class P, bool = MethodWithReply<P>>
struct HandlerReplyOf {
  using type = nlohmann::json;
};
template <class P>
struct HandlerReplyOf<P, true> {
  using type = typename ReplyOf<P>::Record;
};
}  // namespace detail

// What a method's handler gives back: its writer's record, or a JSON value.
template <RequestParams P>
using MethodReply = typename detail::HandlerReplyOf<P>::type;

template <RequestParams P>
using Handler = rt::Task<TextResult<MethodReply<P>>> (*)(std::shared_ptr<Agent>, P);

// A handler's answers. Written out: a JSON value converts to text as
// readily as to JSON, so neither converts to a result by itself.
template <class T>
TextResult<T> reply(T value) {
  return TextResult<T>(boost::system::in_place_value, std::move(value));
}
inline TextResult<nlohmann::json> json_reply(nlohmann::json value) { return reply(std::move(value)); }
template <class T>
TextResult<T> refuse(std::string text) {
  return TextResult<T>(boost::system::in_place_error, std::move(text));
}

namespace detail {
template <RequestParams P>
rt::Task<DispatchResult> run_handler(Handler<P> handler, std::shared_ptr<Agent> agent, Request request) {
  auto running = handler(std::move(agent), std::get<P>(std::move(request.value)));
  auto reply = co_await std::move(running);
  if (!reply) co_return DispatchResult(boost::system::in_place_error, std::move(reply).error());
  if constexpr (MethodWithReply<P>) {
    auto written = ReplyOf<P>::write(*reply);
    if (!written) co_return DispatchResult(boost::system::in_place_error, written.error().display());
    co_return DispatchResult(boost::system::in_place_value, std::move(*written));
  } else {
    co_return std::move(reply);
  }
}
}  // namespace detail

class MethodTable {
 public:
  using Entry = std::function<rt::Task<DispatchResult>(std::shared_ptr<Agent>, Request)>;

  template <RequestParams P>
  void set(Handler<P> handler) {
    entries_[index_of<P>()] = [handler](std::shared_ptr<Agent> agent, Request request) {
      return detail::run_handler<P>(handler, std::move(agent), std::move(request));
    };
  }
  // None for a method that no group set.
  const Entry* find(std::size_t index) const {
    return index < entries_.size() && entries_[index] ? &entries_[index] : nullptr;
  }

 private:
  template <class P, std::size_t I = 0>
  static constexpr std::size_t index_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, RequestValue>, P>) {
      return I;
    } else {
      return index_of<P, I + 1>();
    }
  }
  std::array<Entry, kMethodCount> entries_{};
};

// The groups; a new group adds its line here and in the table's assembly.
void add_state_methods(MethodTable& table);
void add_pairing_methods(MethodTable& table);
void add_device_methods(MethodTable& table);
void add_history_methods(MethodTable& table);
void add_notification_methods(MethodTable& table);
void add_shared_methods(MethodTable& table);
void add_input_methods(MethodTable& table);
void add_camera_methods(MethodTable& table);
void add_clipboard_methods(MethodTable& table);
void add_print_methods(MethodTable& table);
void add_search_methods(MethodTable& table);
void add_snippet_methods(MethodTable& table);
void add_sync_methods(MethodTable& table);
void add_transfer_methods(MethodTable& table);
void add_wifi_methods(MethodTable& table);
void add_share_methods(MethodTable& table);
void add_find_lock_methods(MethodTable& table);
void add_team_methods(MethodTable& table);
void add_cert_methods(MethodTable& table);

// The table every request goes through, assembled once.
const MethodTable& method_table();

}  // namespace vhb::agent
