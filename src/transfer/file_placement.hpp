#pragma once
// Where the files of one incoming transfer end up, and putting them there:
// each file's destination worked out from the path it was offered with,
// a free name chosen so that nothing already there is replaced, its placing
// line written, then its bytes written (a small file) or its part file
// moved (a large one). Every step looks at or changes the file system, so
// all of it runs on the worker pool: the receive loop hands over a whole run
// of small files in one call, and a large file once it is checked.
//
// Runs are named in the order they were queued, whichever call gets there
// first, so that two files offered under one name get "x" and "x (1)" in
// the order they were sent; their bytes are then written by the run's own
// call, several runs at once. A name handed out stays claimed until its
// file is in place.
#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/blake3.hpp"
#include "rt/bytes.hpp"
#include "transfer/destination.hpp"
#include "transfer/finalize.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

struct PlacementFolders {
  std::filesystem::path download_dir;
  std::filesystem::path partial_dir;  // the root of the journals
  // The partial-transfers folder resolved, when it lies inside the download folder.
  std::optional<std::filesystem::path> canonical_partial_dir;
  std::filesystem::path journal_dir;  // this transfer's
};

// A small file that came whole and passed its check.
struct ArrivedFile {
  std::uint32_t file = 0;
  rt::Bytes bytes;              // a view into the record it came in
  crypto::Blake3Digest hash{};  // of `bytes`
};

// A run of small files on its way to their names; see FilePlacer::queue.
struct SmallRun {
  std::vector<SmallFileItem> items;
  bool named = false;          // every item that could be named was
  std::size_t with_names = 0;  // the items named, a prefix
  // Why the item after them has no name: an unsafe destination, or the
  // placing lines not written (then no item of the run is named).
  std::optional<UnsafePath> unsafe;
  std::optional<std::error_code> error;
};

// What a placement did: the files now in place and where, in the order
// they were given, and what stopped it before the end.
struct PlacedFiles {
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> placed;
  std::optional<std::error_code> error;
  std::optional<UnsafePath> unsafe;
};

class FilePlacer {
 public:
  FilePlacer(std::shared_ptr<const TransferManifest> manifest, PlacementFolders folders);
  FilePlacer(const FilePlacer&) = delete;
  FilePlacer& operator=(const FilePlacer&) = delete;

  // Queues a run of small files, in the order they arrived, for their names.
  // Cheap and touches no file: the receive loop's thread calls it.
  std::shared_ptr<SmallRun> queue(std::vector<ArrivedFile> files);

  // Blocking. Names every run queued up to and including `run` that is not
  // named yet, writes their placing lines, then writes, marks and moves the
  // files of `run` and flushes their folders.
  PlacedFiles place(SmallRun& run);

  // Blocking. A large file whose part file is complete and has `hash`:
  // named after every run queued before it, its placing line written, then
  // marked and moved to its name (the folder flushed).
  PlacedFiles place_whole(std::uint32_t file, const crypto::Blake3Digest& hash);

 private:
  // Under the mutex: the free name for `file`, claimed.
  boost::system::result<std::filesystem::path, UnsafePath> claim_name(std::uint32_t file);
  boost::system::result<std::filesystem::path, UnsafePath> destination_of(std::uint32_t file);
  // Under the mutex: the names of the oldest run waiting.
  void name_next_run();
  void release(const std::vector<std::filesystem::path>& names);

  const std::shared_ptr<const TransferManifest> manifest_;
  const PlacementFolders folders_;
  // Runs are named by whichever of the pool's calls comes first, files are
  // written by several at once, and claims are let go by each.
  std::mutex mutex_;
  std::deque<std::shared_ptr<SmallRun>> unnamed_;
  DestinationResolver resolver_;
  ClaimedPaths claimed_;
  // The folder the last file with one went to: the files of one folder
  // mostly come one after another, and the next needs only its name checked.
  std::optional<std::uint32_t> last_folder_file_;
  std::filesystem::path last_folder_;
};

}  // namespace vhb::transfer
