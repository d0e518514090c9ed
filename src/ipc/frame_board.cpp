/*
 * Publishes a fresh copy of the whole frame map; one counter numbers the frames of all sessions,
 * so a subscriber needs a single number to tell which it has handed on.
 */
#include "ipc/frame_board.hpp"

#include <utility>

namespace vhb::ipc {

void FrameBoard::put(const std::string& session, PushText push) {
  frames_.insert_or_assign(session, BoardFrame{next_number_++, std::move(push)});
  channel_.send(std::make_shared<const std::map<std::string, BoardFrame>>(frames_));
}

void FrameBoard::remove(const std::string& session) {
  if (frames_.erase(session) == 0) return;
  channel_.send(std::make_shared<const std::map<std::string, BoardFrame>>(frames_));
}

rt::Task<void> forward_board_frames(rt::FrameReceiver<BoardValue> board, std::function<rt::Task<bool>(PushText)> send,
                                    rt::CancellationToken stop) {
  std::uint64_t forwarded = 0;  // the highest frame number handed on
  for (;;) {
    auto value = co_await board.changed(stop);
    if (!value) co_return;
    // Kept apart from `forwarded` because the map runs in session order, not number order: from 4,
    // with a at 7 and b at 5, raising `forwarded` at a would skip b.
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
