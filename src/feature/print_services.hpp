#pragma once
// The serving side of printing for another device: it owns the whole print
// exchange on the stream. The print subsystem provides the real one.
#include <boost/system/result.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "identity/device_info.hpp"
#include "print/print_error.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"

namespace vhb::print {
class PrintBackend;
}

namespace vhb::feature {

using PrintBackend = print::PrintBackend;

// What a served print job came to; an exchange that printed nothing (a
// printer list, for one) has none.
struct PrintReport {
  std::string document;
  std::string printer;
  bool ok = false;
  std::string message;
  bool operator==(const PrintReport&) const = default;
};

using PrintOutcome = boost::system::result<std::optional<PrintReport>, print::PrintError>;

class PrintService {
 public:
  virtual ~PrintService() = default;
  // Received documents wait in `spool_dir`; the service ends the stream.
  virtual rt::Task<PrintOutcome> serve_print_stream(session::SessionStream stream, identity::DeviceInfo peer,
                                                    std::shared_ptr<PrintBackend> backend,
                                                    std::filesystem::path spool_dir) = 0;
};

}  // namespace vhb::feature
