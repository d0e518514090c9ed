#pragma once
// The serving end of a print stream: answers a printer query, or checks a
// print job, receives its document, verifies it, spools it and has the back
// end print it. One stream carries one request.
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "print/print_backend.hpp"
#include "print/print_error.hpp"
#include "print/print_result.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session_stream.hpp"

namespace vhb::print {

// Jobs past the choice of printer at one time, in the whole process.
inline constexpr std::size_t kPrintJobPermits = 2;
// After the Ack, a peer that sends nothing for this long loses its job, so a
// stalled sender cannot hold one of the permits for good.
inline constexpr std::chrono::seconds kPrintDataWait{60};

// A job that reached the back end, whether it printed or not.
struct PrintJobSummary {
  std::string document;  // the cleaned name
  PrintResult result;    // as sent (or meant to be sent) to the other device
  bool operator==(const PrintJobSummary&) const = default;
};

// Nothing after a printer query; the summary after a job; the error of a
// refusal or of a request that could not be read.
using PrintServeResult = boost::system::result<std::optional<PrintJobSummary>, PrintError>;

// Spool files go into `spool_dir`; hashing, sniffing and writing run on `workers`.
rt::Task<PrintServeResult> serve_print_stream(session::SessionStream stream, std::shared_ptr<PrintBackend> backend,
                                              std::filesystem::path spool_dir, rt::WorkerPool workers);

// The name of a spool file: the digest's first 8 bytes in hex, the spool
// counter, and the extension of the kind ("3f09a1007c425e18-0.pdf").
std::string spool_file_name(std::span<const std::uint8_t> digest, std::uint64_t counter, DocumentKind kind,
                            std::uint8_t first_byte);

}  // namespace vhb::print
