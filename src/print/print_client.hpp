#pragma once
// The asking side of a print stream: the printer query, and a print job
// checked here, sent over and answered with the other device's result.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "print/document_checks.hpp"
#include "print/print_result.hpp"
#include "print/printers_reply.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::print {

inline constexpr std::size_t kPrintDataChunk = 1'048'576;
// How long a failed submission waits for the other device's reason.
inline constexpr std::chrono::seconds kSubmitErrorWait{2};

// The device's printers and its suggestion for `document`.
rt::Task<PrintResultOf<PrintersReply>> query_printers(session::Session session, std::optional<PrintDocument> document);

// The refusal of a file whose size is not the one it was described with.
inline constexpr std::string_view kFileChanged = "the file changed while reading it";

// Checks the options and describes the file (on `workers`), then goes on as
// send_described_print_job.
rt::Task<PrintResultOf<PrintResult>> send_print_job(session::Session session, std::string path, PrintOptions options,
                                                    rt::WorkerPool workers);

// The job after its description: reads the file `path` again (on `workers`),
// refuses it with kFileChanged when its size is no longer `document.size`,
// submits `document` with the digest of that read, sends the bytes and
// returns the other device's result as it came. A file rewritten in between
// with the same length is sent as read now, under the name, kind and page
// estimate of `document`.
rt::Task<PrintResultOf<PrintResult>> send_described_print_job(session::Session session, std::string path,
                                                              PrintDocument document, PrintOptions options,
                                                              rt::WorkerPool workers);

// The other device's Error message as the print error its code stands for.
PrintError print_error_from_peer(const session::SessionError& error);

// After sending the submission failed with `failure`: the other device's
// Error when it comes within kSubmitErrorWait (it says more than the broken
// stream does), else `failure` itself.
rt::Task<PrintError> error_after_failed_submit(session::SessionStream& stream, session::SessionError failure);

}  // namespace vhb::print
