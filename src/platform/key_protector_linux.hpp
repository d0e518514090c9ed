#pragma once
// The key protector of Linux builds.
//
// On Linux the protection is the file's permissions, nothing more: the
// document is stored as it is, unencrypted, in a file of mode 0600 (read and
// write for its owner only) inside a data directory that is created 0700.
// Any process of the same user, and root, can read it; a copied disk shows
// it. Loading refuses a file that another user owns or that group or others
// may access, since its secret can no longer be trusted to be this user's.
#include <filesystem>
#include <memory>

#include "platform/key_protector.hpp"

namespace vhb::platform {

class LinuxKeyProtector final : public KeyProtector {
 public:
  explicit LinuxKeyProtector(std::filesystem::path identity_file) : path_(std::move(identity_file)) {}
  // The protector of "identity.key" in `data_dir`.
  static std::shared_ptr<LinuxKeyProtector> in_data_dir(const std::filesystem::path& data_dir);

  boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> load() override;
  boost::system::result<void, KeyProtectorError> store(std::span<const std::uint8_t> document) override;
  // "file:<path> (file mode 0600, current user only)"
  std::string describe() const override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vhb::platform
