#include "log/log.hpp"

#include "log/dispatcher.hpp"

#include <cstdlib>
#include <mutex>

namespace vhb::log {

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  detail::Dispatcher::instance().emit(level, target, message, fields);
}

void init_from_env() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    const char* text = std::getenv("VHB_LOG");
    Filter filter = Filter::parse(text != nullptr ? text : "");
    detail::Dispatcher& dispatcher = detail::Dispatcher::instance();
    // A filter that cannot be parsed as a whole falls back to "warn": half of
    // an operator's filter could hide warnings they expected to see.
    dispatcher.set_filter(filter.invalid_directives().empty() ? filter : Filter());
    // Reported whatever the filter says: the filter may be what hides them.
    for (const std::string& directive : filter.invalid_directives()) {
      const Field fields[] = {field("directive", directive)};
      dispatcher.emit_unfiltered(Level::warn, "vhb_log", "invalid VHB_LOG directive, using \"warn\"", fields);
    }
  });
}

void set_filter(Filter filter) { detail::Dispatcher::instance().set_filter(std::move(filter)); }

Filter current_filter() { return detail::Dispatcher::instance().filter(); }

}  // namespace vhb::log
