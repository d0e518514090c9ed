#include "presence/presence_lock.hpp"

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"

namespace vhb::presence {

std::optional<PresenceLock> load_presence_lock(const std::filesystem::path& data_dir) {
  auto text = platform::read_file_contents(data_dir / kPresenceFileName);
  if (!text) return std::nullopt;
  auto setting = codec::from_json<PresenceLock>(*text);
  if (!setting) return std::nullopt;
  return *setting;
}

boost::system::result<void, std::error_code> save_presence_lock(const std::filesystem::path& data_dir,
                                                                const std::optional<PresenceLock>& setting) {
  const auto path = data_dir / kPresenceFileName;
  if (!setting) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // false without an error when there was none
    if (ec) return ec;
    return {};
  }
  const std::string text = codec::to_json(*setting, /*pretty=*/true);
  auto written = platform::atomic_write(path, codec::as_bytes(text));
  if (!written) return written.error();
  return {};
}

}  // namespace vhb::presence
