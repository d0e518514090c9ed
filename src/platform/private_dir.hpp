#pragma once
// The data directory and everything the system keeps under it are its owner's
// alone: the trust store, identity, audit log, team files, agent token and
// history are private records, and a world-writable trust store would let
// another local user add a trusted key. Directories are 0700 and files 0600,
// whatever the umask.
#include <filesystem>
#include <system_error>

namespace vhb::platform {

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `dir` and its missing ancestors, each with mode 0700 (never
// through a link at the level created). Levels that exist are left as they
// are; one that is not a directory fails with not_a_directory.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Makes the data directory ready: creates the missing levels 0700; an
// existing one must be a directory of this user (else foreign_data_dir_error,
// logged with the path) and is tightened to 0700, with a warning, when group
// or others had access. Other failures are the system's error.
std::error_code prepare_data_dir(const std::filesystem::path& dir);

// "the data directory belongs to another user; refusing to use it"
std::error_code foreign_data_dir_error();

// What is made inside a folder that only its owner may enter (the data
// directory and every folder the program keeps there, a download folder
// inside it) is its owner's alone too, so that it stays so wherever it is
// moved; elsewhere the usual modes, less the umask. Writers that may write
// into the data directory or into the user's own folders ask these.
//
// Whether `folder` is a directory without any group or other permission.
bool is_private_folder(const std::filesystem::path& folder);
// The mode for a new file in `folder`: 0600 in a private one, else `usual`.
unsigned file_mode_in(const std::filesystem::path& folder, unsigned usual = 0666);
// The mode for a new folder in `parent`: 0700 in a private one, else 0777.
unsigned folder_mode_in(const std::filesystem::path& parent);
// Creates `dir` and its missing ancestors: as create_private_directories when
// the nearest one that exists is private, else as create_directories does.
std::error_code create_directories_like_parent(const std::filesystem::path& dir);

// Opens (and with O_CREAT in `flags`, creates) a private file: never through
// a link, close-on-exec, and mode 0600 whatever the umask or its old mode.
// Returns the descriptor, or -1 with errno set.
int open_private_file(const std::filesystem::path& path, int flags);

}  // namespace vhb::platform
