#pragma once
// The PC's side of a browser share link once the browser's offer is in: the
// answer through the rendezvous service, the browser's data channel, then
// the file as sealed frames. Frames of the PC are numbered 0 (the header),
// 1 .. chunks (the file) and chunks + 1 (the digest); the browser answers
// with frame 0 (go ahead) and frame 1 (saved).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "rendezvous/rendezvous_client.hpp"
#include "rt/cancellation.hpp"
#include "rt/oneshot.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "share_link/credentials.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::share_link {

inline constexpr std::size_t kShareChunk = 64'000;
inline constexpr std::size_t kShareReplyBuffer = 4'096;
// Sending pauses while more than this waits in the channel.
inline constexpr std::size_t kShareHighWater = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kShareBackPressurePause{10};
inline constexpr std::chrono::seconds kShareChannelLimit{60};
inline constexpr std::chrono::seconds kShareGoLimit{600};
inline constexpr std::chrono::seconds kShareConfirmLimit{120};

struct ShareSent {
  std::string sha256;  // 64 lower-case hex digits of the bytes sent
  std::uint64_t bytes = 0;
  bool operator==(const ShareSent&) const = default;
};

// Success, or the failure's text.
using ShareOutcome = boost::system::result<ShareSent, std::string>;
ShareOutcome share_failure(std::string text);

// Called with (bytes sent so far, file size) after every chunk.
using ShareProgressFn = std::function<void(std::uint64_t, std::uint64_t)>;

// The file as the run found it when it started.
struct SharedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string name;  // what the browser is told to save it as
};

// The browser's first data channel; later ones find the slot empty.
using ShareChannelSlot = rt::OneshotReceiver<std::shared_ptr<transport_webrtc::DataChannel>>;
ShareChannelSlot on_share_data_channel(transport_webrtc::PeerConnection& peer);

std::uint64_t share_chunk_count(std::uint64_t size);
// The content type of a shared file by its extension; none when unknown.
std::optional<std::string_view> content_type_for(std::string_view file_name);
// The header's JSON text: {"v":1,"name":..,"size":..,"chunks":..,"mime":..}.
std::string share_header_json(const SharedFile& file);
std::string share_done_json(std::string_view sha256_hex);

// True only for a JSON object whose member "go" (or "ok") is the boolean true.
bool reply_says_go(const std::optional<std::vector<std::uint8_t>>& plaintext);
bool reply_says_ok(const std::optional<std::vector<std::uint8_t>>& plaintext);

// Everything after the offer; the caller closes the peer connection after.
// The frame cipher is made here, once for the whole download. File reads,
// hashing and sealing run on `pool`.
rt::Task<ShareOutcome> serve_browser_download(std::shared_ptr<transport_webrtc::PeerConnection> peer,
                                              std::shared_ptr<const ShareCredentials> credentials,
                                              rendezvous::Signaling& signaling, std::string offer_sdp, SharedFile file,
                                              ShareChannelSlot slot, rt::WorkerPool pool, rt::CancellationToken cancel,
                                              ShareProgressFn progress);

}  // namespace vhb::share_link
