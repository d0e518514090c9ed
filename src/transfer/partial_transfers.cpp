/*
 * Prunes the journals of interrupted transfers peer by peer, and keeps the registry of folders
 * that running transfers use. Pruning first passes over registered journals, then removes by age,
 * then by the limits for the offering peer. A journal is removed in two steps: it is renamed under
 * the registry's mutex, and its tree is deleted after the lock is released, so a slow deletion
 * does not hold up a transfer that wants to register.
 */
#include "transfer/partial_transfers.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "codec/text.hpp"
#include "platform/path_within.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

// Journals being deleted carry this prefix; one left by an interrupted
// pruning is removed by the next.
constexpr std::string_view kSetAsidePrefix = ".vhb-pruned-";

bool is_set_aside(const fs::path& dir) { return dir.filename().string().starts_with(kSetAsidePrefix); }

// The status is that of the entry itself, so a link to a folder does not count and pruning does
// not follow it elsewhere.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  return !ec && fs::is_directory(status);
}

// When the journal was last saved: its state file, else the folder, else 1970.
fs::file_time_type age_time(const fs::path& journal) {
  std::error_code ec;
  auto t = fs::last_write_time(journal / "state.json", ec);
  if (!ec) return t;
  t = fs::last_write_time(journal, ec);
  if (!ec) return t;
  // With neither time readable the journal counts as very old, so the age limit removes it instead
  // of keeping it for ever.
  return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
}

// The folders directly inside `dir`, as far as it could be read; why it
// could not be read to its end goes into `failed` (nothing when it is absent).
std::vector<fs::path> list_folders(const fs::path& dir, std::error_code* failed = nullptr) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error ends the walk, but the folders found before it are still returned and pruned.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (is_real_folder(*it)) out.push_back(it->path());
  }
  if (ec && failed != nullptr && ec != std::errc::no_such_file_or_directory) *failed = ec;
  return out;
}

// Errors are dropped: what is left of a set-aside folder keeps its prefix, so a later pruning
// tries again.
void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Deletes a journal unless a transfer has registered it meanwhile.
void remove_idle_journal(const fs::path& journal) {
  if (const auto aside = active_journal_dirs().set_aside_if_idle(journal)) remove_tree(*aside);
}

struct Candidate {
  fs::file_time_type time;
  fs::path dir;
};

// Expects only journals that are neither registered nor the current one. Sorting newest first puts
// the oldest at the back, where it is taken off until both limits hold: of six small journals the
// two oldest go.
void enforce_device_limits(std::vector<Candidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
  std::uint64_t total = 0;
  for (const auto& c : candidates) total += dir_file_bytes(c.dir);
  while (!candidates.empty() &&
         (candidates.size() > kMaxOtherJournalsPerDevice || total > kMaxOtherJournalBytesPerDevice)) {
    const Candidate oldest = std::move(candidates.back());
    candidates.pop_back();
    // Measured before the removal, as afterwards there is nothing left to measure.
    const std::uint64_t size = dir_file_bytes(oldest.dir);
    remove_idle_journal(oldest.dir);
    // The folder may have grown since the total was taken. With a total of 100 and a size of 120
    // the unsigned difference would wrap to a huge number and the loop would go on to remove the
    // rest.
    total = size > total ? 0 : total - size;
  }
}

}  // namespace

std::string device_id_hex(const identity::DeviceId& id) { return codec::lower_hex(id.bytes); }

// Does not look for an entry with the same path; add_or_cancel_holder is the one that does.
void ActiveJournalDirs::add(fs::path dir, rt::CancellationToken cancel) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::move(dir), std::move(cancel)});
}

// After false the holder's entry is still there: it goes only through remove(), so a caller that
// wants the folder has to ask again later.
bool ActiveJournalDirs::add_or_cancel_holder(const fs::path& dir, const rt::CancellationToken& cancel) {
  std::lock_guard lock(mutex_);
  // Paths compare as spelled, without a look at the disk: `a/./b` and `a/b` are different entries,
  // so callers must build them the same way.
  const auto held = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.dir == dir; });
  if (held != entries_.end()) {
    held->cancel.cancel();
    return false;
  }
  entries_.push_back(Entry{dir, cancel});
  return true;
}

void ActiveJournalDirs::remove(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.dir == dir; });
}

// The answer may be out of date once the lock is released, so it can spare work but must not
// decide a deletion; set_aside_if_idle checks again.
bool ActiveJournalDirs::contains(const fs::path& dir) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.dir == dir; });
}

bool ActiveJournalDirs::any_inside(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return platform::path_is_within(e.dir, folder); });
}

std::optional<fs::path> ActiveJournalDirs::set_aside_if_idle(const fs::path& journal) const {
  // Keeps names apart within the process: journal `ab` may become `.vhb-pruned-ab-0`, and if it is
  // made and pruned again, `.vhb-pruned-ab-1`.
  static std::atomic<std::uint64_t> counter{0};
  fs::path aside = journal.parent_path() / (std::string(kSetAsidePrefix) + journal.filename().string() + "-" +
                                            std::to_string(counter.fetch_add(1)));
  std::lock_guard lock(mutex_);
  if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.dir == journal; })) {
    return std::nullopt;
  }
  std::error_code ec;
  // The new name has the same parent, so this is a plain rename, short enough to do under the
  // lock.
  fs::rename(journal, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

void ActiveJournalDirs::remove_if_empty_and_idle(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  if (std::any_of(entries_.begin(), entries_.end(),
                  [&](const Entry& e) { return platform::path_is_within(e.dir, folder); })) {
    return;
  }
  std::error_code ec;
  fs::remove(folder, ec);  // leaves a folder that is not empty
}

ActiveJournalDirs& active_journal_dirs() {
  static ActiveJournalDirs dirs;
  return dirs;
}

// Links are left out, and so are entries whose status or size cannot be read; if the listing
// breaks off, the sum so far is the result.
std::uint64_t dir_file_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

std::error_code prune_partial_transfers(const fs::path& partial_root, std::chrono::nanoseconds max_age,
                                        const std::optional<CurrentTransfer>& current) {
  // File times are read on the file clock, so "now" has to come from that clock too.
  return prune_partial_transfers(partial_root, max_age, current, fs::file_time_type::clock::now());
}

std::error_code prune_partial_transfers(const fs::path& partial_root, std::chrono::nanoseconds max_age,
                                        const std::optional<CurrentTransfer>& current, fs::file_time_type now) {
  std::optional<fs::path> current_peer_dir;
  if (current) current_peer_dir = partial_root / device_id_hex(current->peer);

  std::error_code failed;
  for (const auto& peer_dir : list_folders(partial_root, &failed)) {
    std::vector<Candidate> candidates;
    for (const auto& journal : list_folders(peer_dir)) {
      if (is_set_aside(journal)) {
        remove_tree(journal);
        continue;
      }
      if (active_journal_dirs().contains(journal)) continue;
      // The current journal is kept whatever its age and is not counted against the limits, even
      // if it is not registered.
      if (current && journal == current->journal_dir) continue;
      const auto t = age_time(journal);
      // A time in the future counts as age zero, so a clock set back does not remove a journal.
      const auto age = t > now ? fs::file_time_type::duration::zero() : now - t;
      // A journal of exactly the maximum age stays: with 259200 seconds, one of 259201 goes.
      if (age > max_age) {
        remove_idle_journal(journal);
      } else {
        candidates.push_back(Candidate{t, journal});
      }
    }
    // Other peers' journals are removed by age alone.
    if (current_peer_dir && peer_dir == *current_peer_dir) enforce_device_limits(std::move(candidates));
    // Comes after the journals, so that a peer folder they leave empty goes in the same pass.
    active_journal_dirs().remove_if_empty_and_idle(peer_dir);
  }
  return failed;
}

}  // namespace vhb::transfer
