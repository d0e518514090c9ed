#pragma once
// Moving a finished file to its name without ever replacing a file that
// another writer (or the user) put there meanwhile.
#include <filesystem>
#include <system_error>

namespace vhb::platform {

// Renames `from` to `to` only if nothing, a link included, has the name `to`;
// the error is file_exists (EEXIST) when something has. Where the file system
// refuses the no-replace rename, the file is linked to `to` (which fails the
// same way when the name is taken) and `from` is then unlinked. Either way
// the move never leaves `to` half there. Other errors are the system's.
std::error_code rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The link and unlink way alone, for file systems without the no-replace
// rename; rename_noreplace falls back to it (and tests call it directly).
std::error_code rename_noreplace_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vhb::platform
