/*
 * Carries one browser download from the received offer to the browser's word that the file is
 * saved. serve_browser_download runs the stages in a fixed order: answer applies the offer and
 * posts the sealed reply, browser_channel waits for the browser to connect, and stream_file sends
 * the header, the file and the digest, with a browser reply after the first and the last.
 * FileStream is shared with the worker pool, but one job at a time is awaited, so it needs no
 * lock. Both ends must count frames alike, or a frame does not open. The first failure ends the
 * download with its text.
 */
#include "share_link/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "share_link/frame_cipher.hpp"
#include "transport_webrtc/data_channel_slot.hpp"
#include "transport_webrtc/local_description.hpp"

namespace vhb::share_link {
namespace {

using transport_webrtc::MessageChannel;
using transport_webrtc::PeerConnection;
using transport_webrtc::SdpType;
using transport_webrtc::SessionDescription;

struct ShareHeader {
  std::uint64_t v = 1;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t chunks = 0;
  std::optional<std::string> mime;  // written as null when unknown
};

struct ShareDone {
  bool done = true;
  std::string sha256;
};

// The quoted names are the JSON keys the browser sees, so a member can be renamed here without
// changing the message, but a key cannot.
constexpr auto codec_record(codec::tag<ShareHeader>) {
  return codec::record<ShareHeader>("ShareHeader", codec::field("v", &ShareHeader::v),
                                    codec::field("name", &ShareHeader::name), codec::field("size", &ShareHeader::size),
                                    codec::field("chunks", &ShareHeader::chunks),
                                    codec::field("mime", &ShareHeader::mime));
}
constexpr auto codec_record(codec::tag<ShareDone>) {
  return codec::record<ShareDone>("ShareDone", codec::field("done", &ShareDone::done),
                                  codec::field("sha256", &ShareDone::sha256));
}

// A borrowed view: the string must stay alive and unchanged while the span is in use. The
// terminating zero is not part of it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whatever is not a plain yes counts as no: a frame that did not open, text that is not JSON, a
// missing member or one of another type. {"go":true,"x":2} passes for "go", while {"go":1} and
// {"go":"true"} do not.
bool reply_says(const std::optional<std::vector<std::uint8_t>>& plaintext, const char* member) {
  if (!plaintext) return false;
  // The last argument turns exceptions off: malformed text gives a discarded value, which the
  // object test below rejects.
  const auto value = nlohmann::json::parse(plaintext->begin(), plaintext->end(), nullptr, false);
  if (!value.is_object()) return false;
  const auto it = value.find(member);
  // The type is tested before get<bool>(), which throws for a value that is not a boolean.
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// The shared file on the worker pool: read into one buffer that is used
// again for every chunk, hashed and sealed there, so that the network
// thread only sends. It reads at most one byte past the announced size: a
// file that grew is caught without sending what the header did not announce.
class FileStream {
 public:
  FileStream(std::shared_ptr<const ShareFrameCipher> cipher, std::uint64_t announced)
      : cipher_(std::move(cipher)), announced_(announced) {}

  // An empty error code means success. O_CLOEXEC keeps the descriptor from being inherited by a
  // program this process executes.
  std::error_code open(const std::filesystem::path& path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd_.open() ? std::error_code{} : std::error_code(errno, std::generic_category());
  }

  struct Chunk {
    std::size_t count = 0;        // bytes read; 0 at the end of the file
    bool past_announced = false;  // the file holds more than the header said
    // Left empty at the end of the file and when the file has grown, so the caller must test those
    // two cases before it sends.
    std::vector<std::uint8_t> frame;
  };

  // The next chunk, sealed as frame `sequence`.
  boost::system::result<Chunk, std::error_code> next(std::uint64_t sequence) {
    // The extra byte is how growth is noticed. With 130,000 bytes announced and 128,000 read,
    // 2,001 are allowed: an unchanged file yields 2,000, a longer one yields 2,001 and trips the
    // check below. At the largest 64-bit value adding one would wrap to zero, so that case is kept
    // apart.
    const std::uint64_t allowed =
        announced_ == std::numeric_limits<std::uint64_t>::max() ? announced_ : announced_ + 1 - read_;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(kShareChunk, allowed));
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for without being at the end. Filling up to the
    // limit keeps all chunks but the last at full size, which the chunk count in the header relies
    // on.
    while (filled < limit) {
      const ssize_t n = ::read(fd_.get(), buffer_.data() + filled, limit - filled);
      if (n < 0) {
        // A signal interrupted the call before it read anything; trying again loses no data.
        if (errno == EINTR) continue;
        return std::error_code(errno, std::generic_category());
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    read_ += filled;
    Chunk chunk;
    chunk.count = filled;
    // Tested before hashing and sealing, so a chunk with a surplus byte is dropped whole and its
    // sequence number stays unused.
    if (read_ > announced_) {
      chunk.past_announced = true;
      return chunk;
    }
    const std::span<const std::uint8_t> bytes(buffer_.data(), filled);
    hash_.update(bytes);
    // Nothing is sealed at the end of the file, because the digest frame takes this same sequence
    // number next. Sealing here as well would use one nonce for two frames.
    if (filled > 0) chunk.frame = cipher_->seal(SHARE_TO_BROWSER, sequence, bytes);
    return chunk;
  }

  // Call it once, after next() has reported the end: it finishes the hash. The digest covers the
  // file's plain bytes, not the sealed frames.
  std::string digest() { return codec::lower_hex(hash_.finalize()); }

 private:
  std::shared_ptr<const ShareFrameCipher> cipher_;
  std::uint64_t announced_;
  std::uint64_t read_ = 0;
  platform::UniqueFd fd_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kShareChunk);
  crypto::Sha256 hash_;
};

// Answers the offer through the answer mailbox.
rt::Task<boost::system::result<void, std::string>> answer(PeerConnection& peer, const ShareCredentials& credentials,
                                                          rendezvous::Signaling& signaling, std::string offer_sdp) {
  using R = boost::system::result<void, std::string>;
  // The order matters: an answer can be made only once the offer is in place, and its SDP is sent
  // only after gathering, so the browser gets the gathered description in a single message.
  auto applying = peer.set_remote_description(SessionDescription{SdpType::Offer, std::move(offer_sdp)});
  if (auto applied = co_await std::move(applying); !applied)
    co_return R(boost::system::in_place_error, applied.error());
  auto answering = peer.create_answer();
  auto made = co_await std::move(answering);
  if (!made) co_return R(boost::system::in_place_error, made.error());
  auto gathering = transport_webrtc::gather_local_description(peer, std::move(*made));
  auto local = co_await std::move(gathering);
  if (!local) co_return R(boost::system::in_place_error, local.error().display());
  const auto mailbox = share_answer_mailbox(credentials);
  // The mailbox goes into the sealing as well as the sending, so both must use the same one.
  auto body = seal_share_signal(credentials, mailbox, encode_signal_msg(local->sdp));
  auto sending = signaling.send(mailbox, std::move(body));
  if (auto sent = co_await std::move(sending); !sent) co_return R(boost::system::in_place_error, sent.error());
  co_return R();
}

// The browser's channel, open and detached, within the 60 s it is given.
rt::Task<boost::system::result<std::shared_ptr<MessageChannel>, std::string>> browser_channel(ShareChannelSlot slot) {
  using R = boost::system::result<std::shared_ptr<MessageChannel>, std::string>;
  // One end time covers both waits below. If the channel arrives after 45 s, 15 s are left for it
  // to open.
  const auto until = rt::clock().now() + kShareChannelLimit;
  constexpr auto blocked = "the browser could not connect (network blocked?)";
  auto receiving = rt::with_deadline(rt::never_cancelled(), kShareChannelLimit, slot.recv());
  auto received = co_await std::move(receiving);
  // Two layers of result: the outer one fails when the time runs out, the inner one when the slot
  // will never be filled.
  if (!received) co_return R(boost::system::in_place_error, blocked);
  if (!*received) co_return R(boost::system::in_place_error, "no data channel");
  auto channel = std::move(**received);
  // The stack may hand the channel over before it has opened.
  auto opened = std::make_shared<rt::Event>();
  // The callback shares ownership of the event, so a channel that opens after this coroutine gave
  // up still has a live event to set.
  channel->on_open([opened] { opened->set(); });
  // Held at zero, since the channel may arrive just as the limit passes and the difference would
  // then be negative.
  const auto left = std::max<rt::Duration>(until - rt::clock().now(), rt::Duration::zero());
  auto opening = rt::with_deadline(rt::never_cancelled(), left, opened->wait());
  if (auto open = co_await std::move(opening); !open) co_return R(boost::system::in_place_error, blocked);
  auto detached = channel->detach();
  if (!detached) co_return R(boost::system::in_place_error, detached.error());
  co_return std::move(*detached);
}

// One browser reply of at most 4,096 bytes, opened as frame `sequence`.
struct Reply {
  enum class Kind : std::uint8_t { read, cancelled, timed_out, failed } kind = Kind::read;
  // Also empty when a message arrived but did not open, though `kind` is still `read`. Callers
  // then treat it as a refusal, not as a channel error.
  std::optional<std::vector<std::uint8_t>> plaintext;
  std::string error;
};

// Keeps three outcomes apart for the caller: the wait ended by cancellation or time, the channel
// failed, or a message came. Only the last one is decrypted.
rt::Task<Reply> read_reply(MessageChannel& channel, const ShareFrameCipher& cipher, std::uint64_t sequence,
                           const rt::CancellationToken& cancel, rt::Duration limit) {
  std::vector<std::uint8_t> buf(kShareReplyBuffer);
  auto reading = rt::with_deadline(cancel, limit, channel.read_message(buf));
  auto read = co_await std::move(reading);
  Reply reply;
  if (!read) {
    reply.kind = read.error() == rt::DeadlineError::cancelled ? Reply::Kind::cancelled : Reply::Kind::timed_out;
    co_return reply;
  }
  if (!*read) {
    reply.kind = Reply::Kind::failed;
    reply.error = read->error().message();
    co_return reply;
  }
  // Only the bytes actually received are passed on; the rest of the buffer is not part of the
  // frame and would make authentication fail.
  reply.plaintext = cipher.open(SHARE_FROM_BROWSER, sequence, std::span(buf.data(), **read));
  co_return reply;
}

rt::Task<ShareOutcome> stream_file(MessageChannel& channel, std::shared_ptr<const ShareFrameCipher> cipher,
                                   const SharedFile& file, const rt::WorkerPool& pool,
                                   const rt::CancellationToken& cancel, const ShareProgressFn& progress) {
  std::uint64_t sequence = 0;
  const auto header = share_header_json(file);
  // The frame outlives the send, which only reads it once awaited.
  const auto header_frame = cipher->seal(SHARE_TO_BROWSER, sequence++, bytes_of(header));
  auto sending = channel.send_message(header_frame);
  if (auto sent = co_await std::move(sending); !sent) co_return share_failure(sent.error().message());

  // The browser counts its own frames from 0. The direction byte in the nonce keeps this frame 0
  // apart from the header's.
  auto going = read_reply(channel, *cipher, 0, cancel, kShareGoLimit);
  auto go = co_await std::move(going);
  if (go.kind == Reply::Kind::cancelled) co_return share_failure("cancelled");
  if (go.kind == Reply::Kind::timed_out) co_return share_failure("the recipient did not start the download");
  if (go.kind == Reply::Kind::failed) co_return share_failure(go.error);
  if (!reply_says_go(go.plaintext)) co_return share_failure("the recipient declined");

  // The file is opened only after the go-ahead, so a declined download never opens it. Each pool
  // job captures the shared pointer and keeps the stream alive while it runs.
  auto stream = std::make_shared<FileStream>(cipher, file.size);
  auto opening = rt::run_blocking(pool, [stream, path = file.path] { return stream->open(path); });
  auto opened = co_await std::move(opening);
  // The outer result tells whether the job ran at all; the error code inside it is true when
  // opening failed.
  if (!opened) co_return share_failure("cancelled");
  if (*opened) co_return share_failure(opened->message());

  std::uint64_t sent_bytes = 0;
  for (;;) {
    // Looked at once per chunk: a read, a pause or a send already under way is finished first.
    if (cancel.is_cancelled()) co_return share_failure("cancelled");
    auto reading = rt::run_blocking(pool, [stream, sequence] { return stream->next(sequence); });
    auto read = co_await std::move(reading);
    // The pool stops only when the program does.
    if (!read) co_return share_failure("cancelled");
    if (!*read) co_return share_failure(read->error().message());
    // A reference into `read`, which therefore has to live until the send below has completed.
    auto& chunk = **read;
    if (chunk.past_announced) co_return share_failure("the file changed while sending");
    if (chunk.count == 0) break;
    while (channel.buffered_amount() > kShareHighWater) co_await rt::sleep_for(kShareBackPressurePause);
    auto sending_chunk = channel.send_message(chunk.frame);
    if (auto sent = co_await std::move(sending_chunk); !sent) co_return share_failure(sent.error().message());
    // Moves on only after a sent chunk, so at the end it is the digest's number: 130,000 bytes use
    // frames 1 to 3 and the digest gets 4. An empty file has its digest in frame 1.
    ++sequence;
    sent_bytes += chunk.count;
    if (progress) progress(sent_bytes, file.size);
  }
  // Growth was caught in the loop; this catches a file that became shorter than announced.
  if (sent_bytes != file.size) co_return share_failure("the file changed while sending");

  auto digesting = rt::run_blocking(pool, [stream] { return stream->digest(); });
  auto digest = co_await std::move(digesting);
  if (!digest) co_return share_failure("cancelled");
  const auto done = share_done_json(*digest);
  const auto done_frame = cipher->seal(SHARE_TO_BROWSER, sequence++, bytes_of(done));
  auto finishing = channel.send_message(done_frame);
  if (auto sent = co_await std::move(finishing); !sent) co_return share_failure(sent.error().message());

  // Cancellation no longer counts once the digest is sent: the outcome now depends on the
  // browser's answer or the time limit.
  auto confirming = read_reply(channel, *cipher, 1, rt::never_cancelled(), kShareConfirmLimit);
  auto confirmed = co_await std::move(confirming);
  if (confirmed.kind == Reply::Kind::timed_out) co_return share_failure("the browser did not confirm the download");
  if (confirmed.kind == Reply::Kind::failed) co_return share_failure(confirmed.error);
  if (!reply_says_ok(confirmed.plaintext)) co_return share_failure("the browser reported a problem saving the file");
  co_return ShareSent{std::move(*digest), sent_bytes};
}

}  // namespace

ShareOutcome share_failure(std::string text) { return ShareOutcome(boost::system::in_place_error, std::move(text)); }

ShareChannelSlot on_share_data_channel(PeerConnection& peer) { return transport_webrtc::first_data_channel(peer); }

// Rounds up: 130,000 bytes give 2 full chunks and a rest of 2,000, so 3. Zero gives 0. Adding to
// the size before dividing could overflow for very large values.
std::uint64_t share_chunk_count(std::uint64_t size) { return size / kShareChunk + (size % kShareChunk != 0 ? 1 : 0); }

std::optional<std::string_view> content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {"pdf", "application/pdf"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"zip", "application/zip"},
      {"txt", "text/plain"},
  }};
  // Only the part after the last dot counts, so "a.tar.ZIP" is looked up as "zip". "README" and
  // "photo." have no extension to look up.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return std::nullopt;
}

std::string share_header_json(const SharedFile& file) {
  ShareHeader header;
  header.name = file.name;
  header.size = file.size;
  header.chunks = share_chunk_count(file.size);
  if (auto type = content_type_for(file.name)) header.mime = std::string(*type);
  return codec::to_json(header);
}

std::string share_done_json(std::string_view sha256_hex) {
  return codec::to_json(ShareDone{true, std::string(sha256_hex)});
}

bool reply_says_go(const std::optional<std::vector<std::uint8_t>>& plaintext) { return reply_says(plaintext, "go"); }
bool reply_says_ok(const std::optional<std::vector<std::uint8_t>>& plaintext) { return reply_says(plaintext, "ok"); }

// Credentials and peer are shared, but `signaling` is a plain reference that the caller must keep
// alive until the task ends. `cancel` is first consulted in stream_file, when the go-ahead is
// awaited.
rt::Task<ShareOutcome> serve_browser_download(std::shared_ptr<PeerConnection> peer,
                                              std::shared_ptr<const ShareCredentials> credentials,
                                              rendezvous::Signaling& signaling, std::string offer_sdp, SharedFile file,
                                              ShareChannelSlot slot, rt::WorkerPool pool, rt::CancellationToken cancel,
                                              ShareProgressFn progress) {
  auto answering = answer(*peer, *credentials, signaling, std::move(offer_sdp));
  if (auto answered = co_await std::move(answering); !answered) co_return share_failure(answered.error());
  auto connecting = browser_channel(std::move(slot));
  auto channel = co_await std::move(connecting);
  if (!channel) co_return share_failure(channel.error());
  // One key for every frame of the download, both ways.
  auto cipher = std::make_shared<const ShareFrameCipher>(*credentials);
  auto streaming = stream_file(**channel, std::move(cipher), file, pool, cancel, progress);
  auto outcome = co_await std::move(streaming);
  // What the channel still buffers leaves before the peer connection goes.
  auto closing = (*channel)->close();
  co_await std::move(closing);
  co_return outcome;
}

}  // namespace vhb::share_link
