/*
 * Packs each name's place in names_ into one 64-bit slot, which name_of unpacks; equality goes
 * through name_of because offsets depend on the order of insertion.
 */
#include "transfer/committed_files.hpp"

#include <algorithm>

namespace vhb::transfer {

void CommittedFiles::insert_or_assign(std::uint32_t file, const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (file >= slots_.size()) slots_.resize(std::size_t{file} + 1, 0);
  // Replacing a name leaves the count alone.
  if (slots_[file] == 0) ++count_;
  // A name longer than a slot can say is cut; no file system makes one.
  const std::size_t length = std::min<std::size_t>(name.size(), (std::size_t{1} << kLengthBits) - 1);
  const std::uint64_t offset = names_.size();
  names_.append(name, 0, length);
  // Adding one keeps the slot nonzero even for an empty name at offset 0. Offset 0 and length 5
  // give (1 << 20) | 5.
  slots_[file] = ((offset + 1) << kLengthBits) | length;
}

std::string_view CommittedFiles::name_of(std::uint32_t file) const {
  if (!contains(file)) return {};
  const std::uint64_t slot = slots_[file];
  const std::size_t offset = static_cast<std::size_t>((slot >> kLengthBits) - 1);
  const std::size_t length = static_cast<std::size_t>(slot & ((std::uint64_t{1} << kLengthBits) - 1));
  // The view points into names_, so a later insert_or_assign may invalidate it.
  return std::string_view(names_).substr(offset, length);
}

bool CommittedFiles::operator==(const CommittedFiles& other) const {
  if (count_ != other.count_) return false;
  const std::size_t n = std::max(slots_.size(), other.slots_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto file = static_cast<std::uint32_t>(i);
    if (contains(file) != other.contains(file) || name_of(file) != other.name_of(file)) return false;
  }
  return true;
}

}  // namespace vhb::transfer
