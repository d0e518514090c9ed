// Reads arbitrary bytes as each payload of a file-browser stream: the path
// of a listing or a fetch, a listing, a chunk and the end of a file. Reading
// never crashes, and whatever a reader accepts encodes to bytes that read
// back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "feature/file_browser_records.hpp"
#include "session/payloads.hpp"

namespace {

template <class T>
void read_back(std::span<const std::uint8_t> input) {
  auto record = vhb::session::decode_payload<T>(input);
  if (!record) return;
  auto again = vhb::session::decode_payload<T>(vhb::session::encode_payload(*record));
  if (!again || *again != *record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::feature;
  const std::span<const std::uint8_t> input(data, size);
  read_back<FbPathRequest>(input);
  read_back<FbEntries>(input);
  read_back<FbData>(input);
  read_back<FbEnd>(input);
  return 0;
}
