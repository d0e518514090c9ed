/*
 * Records log events in memory for tests. A sink attaches itself to the process-wide dispatcher
 * while it lives; the dispatcher calls receive from the logging threads, and the readers return
 * copies taken under the same mutex.
 */
#include "log/capture.hpp"

#include "log/dispatcher.hpp"

#include <algorithm>

namespace vhb::log {

std::optional<std::string> CapturedEvent::value(std::string_view name) const {
  for (const auto& [field_name, field_value] : fields) {
    if (field_name == name) return field_value;
  }
  return std::nullopt;
}

// Attaching comes last, in the body, because another thread may call receive as soon as it is done
// and needs the mutex and the vector ready.
CaptureSink::CaptureSink(Level level) : level_(level) { detail::Dispatcher::instance().attach(*this); }

// Detaching waits for emits in progress, and the members are destroyed only after it returns.
CaptureSink::~CaptureSink() { detail::Dispatcher::instance().detach(*this); }

std::vector<CapturedEvent> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<CapturedEvent> CaptureSink::find(std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  const auto found =
      std::ranges::find_if(events_, [&](const CapturedEvent& e) { return e.target == target && e.message == message; });
  if (found == events_.end()) return std::nullopt;
  return *found;
}

std::size_t CaptureSink::count(std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      events_, [&](const CapturedEvent& e) { return e.target == target && e.message == message; }));
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void CaptureSink::receive(Level level, std::string_view target, std::string_view message,
                          std::span<const Field> fields) {
  // The views are copied into owned strings, and this happens before the lock is taken so that
  // other threads wait only for the push_back.
  CapturedEvent event{level, std::string(target), std::string(message), {}};
  event.fields.reserve(fields.size());
  for (const Field& f : fields) event.fields.emplace_back(std::string(f.name), f.value);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace vhb::log
