#pragma once
// What waits for the page: events for its listeners and the answers to the
// calls it made, handed over in batches (the JSON text of an array whose
// items are ["event", name, payload] or an answer item). No GTK here: the
// bridge owns one queue and hands the batches to the view.
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace vhb::shell {

// Events waiting for the page, past which the oldest go. Answers to the
// page's calls are never dropped: there are only as many as calls made.
inline constexpr std::size_t kMaxQueuedEvents = 1024;

class PageQueue {
 public:
  explicit PageQueue(std::size_t max_events = kMaxQueuedEvents) : max_events_(max_events) {}

  // An event (its payload JSON text); one with a non-empty key replaces the
  // payload of a waiting event of the same name and key instead. Past the
  // limit the oldest waiting event goes, counted by its name.
  void add_event(std::string name, std::string payload, std::string replace_key);
  // An answer's item, already JSON text.
  void add_answer(std::string item);

  bool empty() const { return items_.empty(); }
  std::size_t waiting_events() const { return events_; }

  // The batch of everything waiting, which leaves the queue.
  std::string take_batch();
  // What went since the last call: "N events for the page were dropped: it
  // took none for too long (name ×count, ...)", or empty when none went.
  std::string take_drop_report();
  // A new document: nothing waiting is for it, and nothing dropped concerns it.
  void clear();

 private:
  struct Item {
    bool answer = false;
    std::string name;         // an event's name
    std::string payload;      // an event's JSON payload, or an answer's JSON item
    std::string replace_key;  // an event that a newer one of this name and key replaces
  };
  std::size_t max_events_;
  std::deque<Item> items_;
  std::size_t events_ = 0;
  std::map<std::string, std::size_t, std::less<>> dropped_;
};

}  // namespace vhb::shell
