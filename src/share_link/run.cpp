/*
 * Runs one share link from its start to its outcome. It first fixes the file's size and name, then
 * polls the rendezvous service until an offer for this link opens, the deadline passes or the run
 * is cancelled. Only then does it make a peer connection and hand everything to
 * serve_browser_download, so a link nobody opens costs no connection.
 */
#include "share_link/run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "codec/file_name.hpp"
#include "codec/text.hpp"
#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"

namespace vhb::share_link {
namespace {

// The file's size, symbolic links followed.
boost::system::result<std::uint64_t, std::error_code> stat_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  return static_cast<std::uint64_t>(st.st_size);
}

// What the browser shows and saves the file as: cleaned as a received file's
// name is, so that no control character disguises it.
std::string display_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path that ends in a separator, such as "docs/", has no last component.
  if (name.empty()) return "file";
  return codec::clean_file_name(codec::utf8_lossy(name.native()));
}

// The first message of the reply that opens and reads as the offer.
std::optional<std::string> offer_in(const std::vector<rendezvous::PolledMessage>& messages,
                                    const ShareCredentials& credentials, const std::string& mailbox) {
  for (const auto& message : messages) {
    auto plaintext = open_share_signal(credentials, mailbox, message.body);
    // A message that does not open or read is passed over, so a stray one cannot end the link or
    // hide a good offer behind it.
    if (!plaintext) continue;
    if (auto sdp = read_signal_msg(*plaintext)) return sdp;
  }
  return std::nullopt;
}

}  // namespace

rt::Task<ShareOutcome> run_share_link(ShareLinkRun run) {
  auto sizing = rt::run_blocking(run.pool, [path = run.path] { return stat_size(path); });
  auto size = co_await std::move(sizing);
  if (!size) co_return share_failure("cancelled");
  if (!*size) co_return share_failure(size->error().message());
  // This size is what the header announces; a file that changes later is measured against it.
  SharedFile file{run.path, **size, display_name(run.path)};

  const auto token = share_offer_read_token(*run.credentials);
  const auto mailbox = share_offer_mailbox(*run.credentials);
  std::optional<std::string> offer;
  while (!offer) {
    // Checked between polls only, so an offer brought by a poll already running at the deadline is
    // still served.
    if (rt::clock().now() >= run.deadline) co_return share_failure("the link expired before it was opened");
    auto polling = rt::with_cancel(run.cancel, run.signaling->poll({token}, kSharePollWait));
    auto polled = co_await std::move(polling);
    if (!polled) co_return share_failure("cancelled");
    if (!*polled) {
      // A failed poll does not end the link; it is tried again after a pause until the deadline.
      VHB_LOG_DEBUG(kShareLogTarget, "share: rendezvous poll failed", log::field("error", polled->error()));
      co_await rt::sleep_for(kSharePollBackOff);
      continue;
    }
    offer = offer_in(**polled, *run.credentials, mailbox);
  }

  auto resolving = rendezvous::resolve_ice_servers(run.webrtc, *run.signaling, *run.turn_cache);
  auto servers = co_await std::move(resolving);
  auto creating = run.new_peer(std::move(servers));
  auto created = co_await std::move(creating);
  if (!created) {
    // The peer connection's own errors already begin "webrtc: ".
    auto text = created.error().display();
    co_return share_failure(text.starts_with("webrtc: ") ? std::move(text) : "webrtc: " + text);
  }
  auto peer = std::move(*created);
  // Taken before the offer is applied, so that the browser's channel cannot arrive with nothing
  // waiting for it.
  auto slot = on_share_data_channel(*peer);
  auto serving = serve_browser_download(peer, run.credentials, *run.signaling, std::move(*offer), std::move(file),
                                        std::move(slot), run.pool, run.cancel, std::move(run.progress));
  auto outcome = co_await std::move(serving);
  // The outcome is held back until the connection is closed, after success and failure alike.
  auto closing = peer->close();
  co_await std::move(closing);
  co_return outcome;
}

}  // namespace vhb::share_link
