#pragma once
// What opens a link another device sent, once it has passed the link check.
#include <boost/system/result.hpp>

#include <optional>
#include <string>

#include "identity/device_info.hpp"
#include "rt/task.hpp"

namespace vhb::url {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Done, or a text for people saying why not; `sender` is the trusted device the link came from.
  virtual rt::Task<boost::system::result<void, std::string>> open(identity::DeviceInfo sender, std::string url,
                                                                  std::optional<std::string> title) = 0;
};

}  // namespace vhb::url
