#pragma once
// The questions the agent puts to the user: a pairing's short authentication
// string to compare and a feature that asks for consent. Each prompt gets an
// id (one sequence for both kinds, from 1), is pushed with it, waits up to 90 s
// for respond_pairing or respond_consent and counts as declined without an
// answer. The outcome is pushed too, also when the asking side gives up early
// (its own deadline, its token, its task dropped): then the prompt is taken
// off the table at once, so that a late answer finds nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/pushes.hpp"
#include "feature/platform_services.hpp"
#include "pairing/pairing_prompt.hpp"
#include "rt/clock.hpp"
#include "rt/oneshot.hpp"

namespace vhb::agent {

inline constexpr std::chrono::seconds kPromptAnswerTimeout{90};

// Shared: a waiting prompt keeps its broker alive.
class PromptBroker final : public pairing::PairingPrompt,
                           public feature::ConsentPrompt,
                           public std::enable_shared_from_this<PromptBroker> {
 public:
  explicit PromptBroker(PushSender pushes, rt::Duration answer_timeout = kPromptAnswerTimeout);

  rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) override;
  rt::Task<bool> ask(identity::DeviceInfo peer, protocol::Capability capability) override;
  rt::Task<bool> ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability,
                                 std::string detail) override;

  // The user's answer to prompt `id`: true when it was waiting (the answer
  // then reaches it), false for an unknown, finished or answered id.
  bool respond(std::uint64_t id, bool accept);

  // Someone who can show the prompts and answer them: an IPC client
  // subscribed to the pushes, the window's page listening for consent
  // requests. Counted while the handle lives, from any thread; with nobody
  // counted, can_ask is false.
  std::shared_ptr<void> answerer();
  bool can_ask() const override;

  std::size_t pending() const;

 private:
  class Waiting;
  enum class Kind : std::uint8_t { pairing, consent };
  std::uint64_t take_id() { return next_id_.fetch_add(1) + 1; }
  rt::Task<bool> run(std::uint64_t id, Kind kind, AgentEvent request);
  // Takes the entry off the table and pushes the outcome.
  void resolve(std::uint64_t id, Kind kind, bool accepted);

  std::atomic<std::uint64_t> next_id_{0};
  // Prompts are asked and answered by tasks on the network thread (the
  // node's pairings and features, the local API): no lock.
  std::map<std::uint64_t, rt::OneshotSender<bool>> pending_;
  PushSender pushes_;
  rt::Duration answer_timeout_;
  // Apart from the broker: a handle may outlive it.
  std::shared_ptr<std::atomic<std::size_t>> answerers_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace vhb::agent
