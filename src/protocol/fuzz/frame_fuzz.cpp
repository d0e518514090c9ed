// Frames read from arbitrary bytes, delivered in reads of a size the input picks.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/frame.hpp"
#include "rt/spawn.hpp"

namespace {

class ChunkedReader final : public vhb::rt::AsyncReader {
 public:
  ChunkedReader(const std::uint8_t* data, std::size_t size, std::size_t step) : data_(data), size_(size), step_(step) {}
  vhb::rt::Task<vhb::rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    // At the end of the input the minimum becomes 0, which the frame reader takes as the end of
    // the stream.
    const std::size_t n = std::min({buf.size(), step_, size_ - pos_});
    std::copy_n(data_ + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, step_, pos_ = 0;
};

vhb::rt::Task<void> read_all(ChunkedReader& r, std::size_t total) {
  std::size_t bodies = 0;
  for (;;) {
    auto f = co_await vhb::protocol::read_frame(r);
    // A refused frame and a clean end both stop the loop; neither is a finding.
    if (!f || !*f) break;
    // The 2 is the length header, so a 3-byte body counts as 5 and an empty one as 2.
    bodies += (*f)->size() + 2;
  }
  // Whole frames never account for more bytes than arrived.
  if (bodies > total) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first input byte picks a read size from 1 to 7 (9 gives 1 + 9 % 7 = 3) and is not part of
  // the stream.
  const std::size_t step = 1 + data[0] % 7;
  boost::asio::io_context ioc;
  ChunkedReader r(data + 1, size - 1, step);
  vhb::rt::spawn(ioc.get_executor(), read_all(r, size - 1));
  ioc.run();
  return 0;
}
