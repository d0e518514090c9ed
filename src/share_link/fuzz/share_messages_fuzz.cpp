// What a browser sends over a share link: the sealed offer in a rendezvous
// message, and its "go" and "saved" replies as sealed data-channel frames.
// The input is read as the sealed bytes themselves, and as a plaintext that
// the browser sealed, opened and read as the PC does. An offer that reads
// writes and reads back to the same SDP.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "share_link/credentials.hpp"
#include "share_link/download.hpp"
#include "share_link/frame_cipher.hpp"

namespace {

using namespace vhb::share_link;

const ShareCredentials& credentials() {
  static const ShareCredentials fixed = [] {
    ShareCredentials c;
    c.id = "00112233445566778899aabbccddeeff";
    for (std::size_t i = 0; i < c.key.size(); ++i) c.key.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return c;
  }();
  return fixed;
}

void read_offer(const std::optional<std::vector<std::uint8_t>>& plaintext) {
  if (!plaintext) return;
  auto sdp = read_signal_msg(*plaintext);
  if (!sdp) return;
  auto again = read_signal_msg(encode_signal_msg(*sdp));
  if (!again || *again != *sdp) std::abort();
}

void read_replies(const std::optional<std::vector<std::uint8_t>>& plaintext) {
  (void)reply_says_go(plaintext);
  (void)reply_says_ok(plaintext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto& c = credentials();
  const auto mailbox = share_offer_mailbox(c);
  const ShareFrameCipher frames(c);

  read_offer(open_share_signal(c, mailbox, input));
  read_replies(frames.open(SHARE_FROM_BROWSER, 0, input));

  const std::vector<std::uint8_t> plaintext(input.begin(), input.end());
  read_offer(plaintext);
  read_replies(plaintext);
  const auto opened = open_share_signal(c, mailbox, seal_share_signal(c, mailbox, input));
  if (!opened || *opened != plaintext) std::abort();
  read_offer(opened);
  for (std::uint64_t sequence : {0u, 1u}) {
    auto frame = frames.open(SHARE_FROM_BROWSER, sequence, frames.seal(SHARE_FROM_BROWSER, sequence, input));
    if (!frame || *frame != plaintext) std::abort();
    read_replies(frame);
  }
  return 0;
}
