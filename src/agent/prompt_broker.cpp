#include "agent/prompt_broker.hpp"

#include <utility>

#include "rt/deadline.hpp"

namespace vhb::agent {

// Resolves its prompt when it goes, however the prompt's task ends: at the
// answer, at the time-out, or unwound because its caller stopped waiting.
class PromptBroker::Waiting {
 public:
  Waiting(std::shared_ptr<PromptBroker> broker, std::uint64_t id, Kind kind)
      : broker_(std::move(broker)), id_(id), kind_(kind) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (!done_) broker_->resolve(id_, kind_, false);
  }
  bool finish(bool accepted) {
    done_ = true;
    broker_->resolve(id_, kind_, accepted);
    return accepted;
  }

 private:
  std::shared_ptr<PromptBroker> broker_;
  std::uint64_t id_;
  Kind kind_;
  bool done_ = false;
};

PromptBroker::PromptBroker(PushSender pushes, rt::Duration answer_timeout)
    : pushes_(std::move(pushes)), answer_timeout_(answer_timeout) {}

std::shared_ptr<void> PromptBroker::answerer() {
  answerers_->fetch_add(1);
  return std::shared_ptr<void>(nullptr, [count = answerers_](void*) { count->fetch_sub(1); });
}

bool PromptBroker::can_ask() const { return answerers_->load() > 0; }

// Each prompt is made in a statement of its own before it is awaited: g++ 12
// destroys a temporary argument of a coroutine inside co_await twice.
rt::Task<bool> PromptBroker::confirm(identity::DeviceInfo peer, std::string sas) {
  const std::uint64_t id = take_id();
  AgentEvent request{AgentEvent::PairingRequest{.id = id, .peer = std::move(peer), .sas = std::move(sas)}};
  auto prompt = run(id, Kind::pairing, std::move(request));
  co_return co_await std::move(prompt);
}

rt::Task<bool> PromptBroker::ask(identity::DeviceInfo peer, protocol::Capability capability) {
  const std::uint64_t id = take_id();
  AgentEvent request{
      AgentEvent::ConsentRequest{.id = id, .peer = std::move(peer), .capability = capability, .detail = {}}};
  auto prompt = run(id, Kind::consent, std::move(request));
  co_return co_await std::move(prompt);
}

rt::Task<bool> PromptBroker::ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability,
                                             std::string detail) {
  const std::uint64_t id = take_id();
  AgentEvent request{AgentEvent::ConsentRequest{.id = id,
                                                .peer = std::move(peer),
                                                .capability = capability,
                                                .detail = std::move(detail)}};
  auto prompt = run(id, Kind::consent, std::move(request));
  co_return co_await std::move(prompt);
}

rt::Task<bool> PromptBroker::run(std::uint64_t id, Kind kind, AgentEvent request) {
  auto [answer_tx, answer_rx] = rt::oneshot<bool>();
  // Registered before the push, so no answer can come for an unknown id.
  pending_.insert_or_assign(id, std::move(answer_tx));
  Waiting waiting(shared_from_this(), id, kind);
  publish_push(pushes_, request);
  auto receiving = answer_rx.recv();
  auto answered = co_await rt::with_deadline(rt::never_cancelled(), answer_timeout_, std::move(receiving));
  // A dropped sender or the time-out counts as declined.
  const bool accepted = answered && *answered && **answered;
  co_return waiting.finish(accepted);
}

void PromptBroker::resolve(std::uint64_t id, Kind kind, bool accepted) {
  pending_.erase(id);
  if (kind == Kind::pairing) {
    publish_push(pushes_, AgentEvent{AgentEvent::PairingResolved{.id = id, .accepted = accepted}});
  } else {
    publish_push(pushes_, AgentEvent{AgentEvent::ConsentResolved{.id = id, .accepted = accepted}});
  }
}

bool PromptBroker::respond(std::uint64_t id, bool accept) {
  rt::OneshotSender<bool> answer;
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  answer = std::move(it->second);
  pending_.erase(it);
  // The waiting prompt may have given up meanwhile; the answer is then lost.
  (void)answer.send(accept);
  return true;
}

std::size_t PromptBroker::pending() const { return pending_.size(); }

}  // namespace vhb::agent
