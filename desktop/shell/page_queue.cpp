/*
 * Keeps events and answers in one line and writes them out as one JSON array, in the order they
 * were added. events_ counts the events in items_ and leaves answers out, so each change to one
 * must be matched in the other.
 */
#include "shell/page_queue.hpp"

#include <algorithm>

#include "codec/json_writer.hpp"

namespace vhb::shell {

void PageQueue::add_event(std::string name, std::string payload, std::string replace_key) {
  if (!replace_key.empty()) {
    for (auto& waiting : items_) {
      // The newer payload takes the old one's place in line, ahead of anything added in between,
      // and the count stays as it is.
      if (!waiting.answer && waiting.name == name && waiting.replace_key == replace_key) {
        waiting.payload = std::move(payload);
        return;
      }
    }
  }
  if (events_ >= max_events_) {
    // Answers may stand ahead of the oldest event, so the search passes over them.
    auto oldest = std::find_if(items_.begin(), items_.end(), [](const Item& item) { return !item.answer; });
    ++dropped_[oldest->name];
    items_.erase(oldest);
    --events_;
  }
  items_.push_back({false, std::move(name), std::move(payload), std::move(replace_key)});
  ++events_;
}

void PageQueue::add_answer(std::string item) { items_.push_back({true, {}, std::move(item), {}}); }

std::string PageQueue::take_batch() {
  std::string batch = "[";
  for (const auto& item : items_) {
    if (batch.size() > 1) batch += ",";
    if (item.answer) {
      batch += item.payload;
    } else {
      batch += "[\"event\",";
      codec::append_json_string(batch, item.name);
      // The payload goes in unescaped because it is JSON already; the name is plain text.
      batch += "," + item.payload + "]";
    }
  }
  batch += "]";
  items_.clear();
  events_ = 0;
  return batch;
}

std::string PageQueue::take_drop_report() {
  if (dropped_.empty()) return {};
  std::size_t total = 0;
  std::string names;
  for (const auto& [name, count] : dropped_) {
    total += count;
    if (!names.empty()) names += ", ";
    names += name + " ×" + std::to_string(count);
  }
  dropped_.clear();
  return std::to_string(total) + " events for the page were dropped: it took none for too long (" + names + ")";
}

void PageQueue::clear() {
  items_.clear();
  events_ = 0;
  dropped_.clear();
}

}  // namespace vhb::shell
