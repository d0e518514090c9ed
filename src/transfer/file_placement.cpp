/*
 * Placing runs in two phases. Under the mutex, each offered path becomes a destination, a free
 * name is claimed for it and the placing line is appended; outside the mutex, the bytes or the
 * part file go to that name and the claim is released. Both placing calls take waiting runs from
 * the front of the queue, so a call may name runs that other calls will write. A failure while
 * naming is kept in the run and reported by the call that places it.
 */
#include "transfer/file_placement.hpp"

#include <algorithm>
#include <string>

#include "transfer/file_name.hpp"
#include "transfer/inbound_file_state.hpp"
#include "transfer/transfer_journal.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

// The resolver reads the member folders_, not the moved-from parameter; this works because
// folders_ is declared before resolver_ and so is initialised first.
FilePlacer::FilePlacer(std::shared_ptr<const TransferManifest> manifest, PlacementFolders folders)
    : manifest_(std::move(manifest)), folders_(std::move(folders)), resolver_(folders_.download_dir) {}

std::shared_ptr<SmallRun> FilePlacer::queue(std::vector<ArrivedFile> files) {
  auto run = std::make_shared<SmallRun>();
  run->items.reserve(files.size());
  // Paths are made on the pool, with the names.
  for (auto& f : files) run->items.push_back(SmallFileItem{{}, {}, std::move(f.bytes), f.file, f.hash});
  std::lock_guard lock(mutex_);
  unnamed_.push_back(run);
  return run;
}

boost::system::result<fs::path, UnsafePath> FilePlacer::destination_of(std::uint32_t file) {
  const auto& offered = manifest_->files[file].path;
  const auto in_last_folder = [&] {
    if (!last_folder_file_ || offered.size() < 2) return false;
    const auto& before = manifest_->files[*last_folder_file_].path;
    // Compares everything but the file name: after "a/b/x", the path "a/b/y" matches on "a" and
    // "b". The equal sizes keep the comparison within the earlier path.
    return before.size() == offered.size() && std::equal(offered.begin(), offered.end() - 1, before.begin());
  };
  fs::path dest;
  if (in_last_folder()) {
    // That folder was resolved, created and proven inside the download folder.
    auto name = sanitize_file_name(offered.back());
    if (!name) return UnsafePath::traversal(offered.back());
    dest = last_folder_ / *name;
  } else {
    auto resolved = resolve_destination(resolver_, offered);
    if (!resolved) return resolved.error();
    dest = std::move(*resolved);
    if (offered.size() >= 2) {
      last_folder_file_ = file;
      last_folder_ = dest.parent_path();
    }
  }
  // Runs for a reused folder too, since the folder is remembered before this check has passed.
  return check_outside_partial_dir(folders_.partial_dir, folders_.canonical_partial_dir, std::move(dest));
}

boost::system::result<fs::path, UnsafePath> FilePlacer::claim_name(std::uint32_t file) {
  auto dest = destination_of(file);
  if (!dest) return dest.error();
  // The claimed names count as taken along with those on disk, because a file named a moment ago
  // may not have been moved yet.
  fs::path name = free_destination_path(*dest, &claimed_);
  claimed_.insert(name);
  return name;
}

void FilePlacer::name_next_run() {
  const std::shared_ptr<SmallRun> run = std::move(unnamed_.front());
  unnamed_.pop_front();
  std::vector<PlacingEntry> placing;
  placing.reserve(run->items.size());
  for (auto& item : run->items) {
    auto name = claim_name(item.file_index);
    if (!name) {
      run->unsafe = name.error();
      // Stopping here keeps the named items a prefix: if the third of five is unsafe, with_names
      // is 2 and the last three are not placed.
      break;
    }
    item.destination = std::move(*name);
    placing.push_back(PlacingEntry{item.file_index, item.destination, item.hash});
  }
  run->with_names = placing.size();
  // From here on a resume finds each file that reaches its name, whether or
  // not its commit line is written: without the lines, no file may move.
  if (auto error = append_placing_lines(folders_.journal_dir, placing)) {
    run->error = error;
    run->with_names = 0;
    for (const auto& p : placing) claimed_.erase(p.destination);
  }
  // Set after a failure as well, or place would go on naming later runs while waiting for this
  // one.
  run->named = true;
}

void FilePlacer::release(const std::vector<fs::path>& names) {
  std::lock_guard lock(mutex_);
  for (const auto& n : names) claimed_.erase(n);
}

PlacedFiles FilePlacer::place(SmallRun& run) {
  {
    std::lock_guard lock(mutex_);
    while (!run.named && !unnamed_.empty()) name_next_run();
  }
  PlacedFiles out;
  out.unsafe = run.unsafe;
  out.error = run.error;
  if (run.with_names == 0) return out;
  const auto end_of_named = run.items.begin() + static_cast<std::ptrdiff_t>(run.with_names);
  // Takes the items out of the run, so a run can be placed only once; the clear below also drops
  // those without a name.
  std::vector<SmallFileItem> named(std::make_move_iterator(run.items.begin()), std::make_move_iterator(end_of_named));
  run.items.clear();
  for (auto& item : named) item.part_path = part_file_path(folders_.journal_dir, item.file_index);
  FinalizedSmallFiles written = finalize_small_files(named);
  std::vector<fs::path> names;
  names.reserve(named.size());
  for (const auto& item : named) names.push_back(item.destination);
  // Claims go whether or not the writing succeeded: a placed file now holds its name on disk, and
  // a failed one no longer needs it.
  release(names);
  out.placed = std::move(written.placed);
  if (written.error) {
    out.error = written.error;
    // The write failed at a named item, which comes before the unsafe one, so the earlier cause is
    // the one reported.
    out.unsafe.reset();
  }
  return out;
}

PlacedFiles FilePlacer::place_whole(std::uint32_t file, const crypto::Blake3Digest& hash) {
  PlacedFiles out;
  fs::path name;
  {
    std::lock_guard lock(mutex_);
    while (!unnamed_.empty()) name_next_run();
    auto claimed = claim_name(file);
    if (!claimed) {
      out.unsafe = claimed.error();
      return out;
    }
    name = std::move(*claimed);
    if (auto error = append_placing_lines(folders_.journal_dir, {PlacingEntry{file, name, hash}})) {
      claimed_.erase(name);
      out.error = error;
      return out;
    }
  }
  const fs::path part = part_file_path(folders_.journal_dir, file);
  // Marked before the move, so that the file does not appear under its final name before marking
  // was tried.
  write_mark_of_the_web(part);
  auto moved = rename_without_replace(part, name);
  release({name});
  if (!moved) {
    out.error = moved.error();
    return out;
  }
  out.placed.emplace_back(file, std::move(*moved));
  return out;
}

}  // namespace vhb::transfer
