#pragma once

#include "log/log.hpp"

#include <string_view>

namespace vhb::log {

// Installs a process filter for one test and puts the previous one back.
class FilterGuard {
 public:
  explicit FilterGuard(std::string_view directives) : saved_(current_filter()) {
    set_filter(Filter::parse(directives));
  }
  ~FilterGuard() { set_filter(saved_); }
  FilterGuard(const FilterGuard&) = delete;
  FilterGuard& operator=(const FilterGuard&) = delete;

 private:
  Filter saved_;
};

}  // namespace vhb::log
