#pragma once
// Camera frames kept apart from the push channel: the newest frame push of
// each running camera session, replaced by the next. A subscriber forwards
// each session's newest frame whenever it is ready for one, so a lagging
// subscriber skips frames instead of losing prompts, and nothing piles up
// however large the frames are. The IPC server's board holds each frame as
// its JSON text; a board of another form of the frame (the agent's typed
// event, for a reader in its own process) works alike.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rt/cancellation.hpp"
#include "rt/frame_channel.hpp"
#include "rt/task.hpp"

namespace vhb::ipc {

// One pushed event as compact JSON text, written once and shared by every subscriber.
using PushText = std::shared_ptr<const std::string>;

template <class Push>
struct BasicBoardFrame {
  std::uint64_t number = 0;  // grows with every frame of the session
  Push push;
};
template <class Push>
using BasicBoardValue = std::shared_ptr<const std::map<std::string, BasicBoardFrame<Push>>>;

template <class Push>
class BasicFrameBoard {
 public:
  using Value = BasicBoardValue<Push>;

  // Replaces the session's newest frame push.
  void put(const std::string& session, Push push) {
    frames_.insert_or_assign(session, BasicBoardFrame<Push>{next_number_++, std::move(push)});
    send();
  }
  // The session ended: its frame goes.
  void remove(const std::string& session) {
    if (frames_.erase(session) == 0) return;
    send();
  }
  // Whether anyone reads the board: a frame no one reads need not be made.
  bool watched() const { return channel_.receiver_count() > 0; }
  // Drops the session's frame without telling anyone: a frame skipped while
  // no one watched must not leave an older one for the next reader.
  void forget(const std::string& session) { frames_.erase(session); }
  rt::FrameReceiver<Value> subscribe() const { return channel_.subscribe(); }

 private:
  void send() { channel_.send(std::make_shared<const std::map<std::string, BasicBoardFrame<Push>>>(frames_)); }

  // The camera relays put and remove frames on the network thread, where the
  // subscribers read the channel: no lock.
  std::map<std::string, BasicBoardFrame<Push>> frames_;
  std::uint64_t next_number_ = 1;
  rt::FrameSender<Value> channel_;
};

using BoardFrame = BasicBoardFrame<PushText>;
using BoardValue = BasicBoardValue<PushText>;
using FrameBoard = BasicFrameBoard<PushText>;

// Hands each session's newest frame push to `send` once, until `stop` fires
// or `send` answers false.
template <class Push>
rt::Task<void> forward_board_frames(rt::FrameReceiver<BasicBoardValue<Push>> board,
                                    std::type_identity_t<std::function<rt::Task<bool>(Push)>> send,
                                    rt::CancellationToken stop) {
  std::uint64_t forwarded = 0;  // the highest frame number handed on
  for (;;) {
    auto value = co_await board.changed(stop);
    if (!value) co_return;
    std::uint64_t highest = forwarded;
    for (const auto& [session, frame] : **value) {
      if (frame.number <= forwarded) continue;
      auto sending = send(frame.push);
      if (!co_await std::move(sending)) co_return;
      if (frame.number > highest) highest = frame.number;
    }
    forwarded = highest;
  }
}

}  // namespace vhb::ipc
