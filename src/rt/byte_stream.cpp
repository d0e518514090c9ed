/*
 * Supplies the default cancellable reads, writes and flushes, and the loops that turn partial
 * transfers into complete ones. Each default starts the plain operation, races it against the
 * token and folds the outcome into one IoResult. The loops shrink the buffer by what each call
 * moved and stop at the first error, without telling the caller how much got through.
 */
#include "rt/byte_stream.hpp"

#include <boost/asio/error.hpp>

#include "rt/deadline.hpp"

namespace vhb::rt {

namespace {

// The outer result tells whether the race was lost, the inner one how the operation itself ended;
// the operation's own errors pass through unchanged.
template <class T>
IoResult<T> aborted_when_cancelled(boost::system::result<IoResult<T>, DeadlineError> raced) {
  if (!raced) return boost::system::error_code(boost::asio::error::operation_aborted);
  return std::move(*raced);
}

}  // namespace

Task<IoResult<std::size_t>> AsyncReader::read_some_cancellable(std::span<std::uint8_t> buf,
                                                               const CancellationToken& token) {
  auto op = read_some(buf);
  auto raced = co_await with_cancel(token, std::move(op));
  co_return aborted_when_cancelled(std::move(raced));
}

Task<IoResult<std::size_t>> AsyncWriter::write_some_cancellable(std::span<const std::uint8_t> buf,
                                                                const CancellationToken& token) {
  auto op = write_some(buf);
  auto raced = co_await with_cancel(token, std::move(op));
  co_return aborted_when_cancelled(std::move(raced));
}

Task<IoResult<void>> AsyncWriter::flush_cancellable(const CancellationToken& token) {
  auto op = flush();
  auto raced = co_await with_cancel(token, std::move(op));
  co_return aborted_when_cancelled(std::move(raced));
}

Task<IoResult<void>> read_exact(AsyncReader& r, std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = co_await r.read_some(buf);
    if (!n) co_return n.error();
    // The loop runs only while buf is non-empty, so 0 can only mean the end of the stream.
    if (*n == 0) co_return boost::system::error_code(boost::asio::error::eof);
    buf = buf.subspan(*n);
  }
  co_return IoResult<void>();
}

Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = co_await w.write_some(buf);
    if (!n) co_return n.error();
    // Without this, a writer that takes nothing would keep the loop running forever.
    if (*n == 0) co_return boost::system::error_code(boost::asio::error::broken_pipe);
    buf = buf.subspan(*n);
  }
  co_return IoResult<void>();
}

Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf, const CancellationToken& token) {
  while (!buf.empty()) {
    // Pieces written before the token fires stay written. An empty buf succeeds without looking at
    // the token.
    auto n = co_await w.write_some_cancellable(buf, token);
    if (!n) co_return n.error();
    if (*n == 0) co_return boost::system::error_code(boost::asio::error::broken_pipe);
    buf = buf.subspan(*n);
  }
  co_return IoResult<void>();
}

}  // namespace vhb::rt
