#pragma once
// Camera frames kept apart from the push channel: the newest frame push of
// each running camera session, replaced by the next. A subscriber forwards
// each session's newest frame whenever it is ready for one, so a lagging
// subscriber skips frames instead of losing prompts, and nothing piles up
// however large the frames are.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rt/cancellation.hpp"
#include "rt/frame_channel.hpp"
#include "rt/task.hpp"

namespace vhb::ipc {

// One pushed event as compact JSON text, written once and shared by every subscriber.
using PushText = std::shared_ptr<const std::string>;

struct BoardFrame {
  std::uint64_t number = 0;  // grows with every frame of the session
  PushText push;
};
using BoardValue = std::shared_ptr<const std::map<std::string, BoardFrame>>;

class FrameBoard {
 public:
  // Replaces the session's newest frame push.
  void put(const std::string& session, PushText push);
  // The session ended: its frame goes.
  void remove(const std::string& session);
  rt::FrameReceiver<BoardValue> subscribe() const { return channel_.subscribe(); }

 private:
  // The camera relays put and remove frames on the network thread, where the
  // subscribers read the channel: no lock.
  std::map<std::string, BoardFrame> frames_;
  std::uint64_t next_number_ = 1;
  rt::FrameSender<BoardValue> channel_;
};

// Hands each session's newest frame push to `send` once, until `stop` fires
// or `send` answers false.
rt::Task<void> forward_board_frames(rt::FrameReceiver<BoardValue> board, std::function<rt::Task<bool>(PushText)> send,
                                    rt::CancellationToken stop);

}  // namespace vhb::ipc
