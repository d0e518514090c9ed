// Reads arbitrary bytes as one of the journal's files, as a resumed transfer
// reads them; the first byte picks which. A state file that is accepted must
// come back unchanged from its own writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/api.hpp"
#include "transfer/transfer_journal.hpp"
#include "transfer/transfer_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::transfer;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto state = read_journal_state(text);
      if (!state) break;
      auto again = read_journal_state(write_journal_state(*state));
      if (!again || *again != *state) std::abort();
      break;
    }
    case 1: {
      auto line = read_commit_line(text);
      (void)line;
      break;
    }
    case 3: {
      auto line = read_placing_line(text);
      (void)line;
      break;
    }
    case 2: {
      auto manifest = vhb::codec::from_json<TransferManifest>(text);
      if (!manifest) break;
      auto again = vhb::codec::from_json<TransferManifest>(vhb::codec::to_json(*manifest));
      if (!again || !(*again == *manifest)) std::abort();
      break;
    }
  }
  return 0;
}
