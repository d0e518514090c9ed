#include "trust/trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "codec/text.hpp"
#include "identity/device_name.hpp"
#include "identity/unix_time.hpp"
#include "log/log.hpp"
#include "log/log_rate_limiter.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_lock.hpp"
#include "platform/last_error.hpp"
#include "rt/network_thread.hpp"
#include "trust/device_selector.hpp"
#include "trust/trust_file.hpp"

namespace vhb::trust {

namespace {

constexpr std::string_view kLogTarget = "vhb_trust::store";

// What tells this store that someone else wrote the file.
struct FileStamp {
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// None when the file's metadata cannot be read (no file).
std::optional<FileStamp> read_stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size)};
}

// Changed when exactly one is absent, or both are present and differ.
bool stamp_changed(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) { return a != b; }

// None when the file does not exist.
boost::system::result<std::optional<std::string>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return platform::last_error();
  }
  std::string content;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = platform::last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

std::uint64_t now() { return identity::unix_time(); }

// A change's own effect on the copy of the map: its change to announce, none,
// or an error that stops it before anything is saved.
using Applied = boost::system::result<std::optional<TrustChange>, TrustError>;

}  // namespace

struct TrustStore::State {
  State(std::filesystem::path p, std::optional<rt::SerialLane> l)
      : path(std::move(p)), lock_path(trust_lock_path(path)), lane(std::move(l)), changes(kChangeCapacity) {}
  const std::filesystem::path path;
  const std::filesystem::path lock_path;
  const std::optional<rt::SerialLane> lane;

  // One change or refresh at a time in this process, held across its file
  // work (and the lock between processes). Taken before devices_mutex. The
  // lane's jobs run on worker-pool threads, and plain calls on the caller's
  // thread (adopting a session remembers its endpoint on the network thread).
  std::mutex write_mutex;

  // Held only to read the map or to put a new one in place, never across
  // file work; only holders of write_mutex replace the map. Before file_time_mutex.
  mutable std::shared_mutex devices_mutex;
  DeviceMap devices;

  rt::BroadcastSender<TrustChange> changes;

  // reload() looks at the stamp before it takes write_mutex, while a change
  // on another thread records the stamp under it.
  std::mutex file_time_mutex;
  std::optional<FileStamp> file_time;

  std::shared_mutex hooks_mutex;
  std::vector<std::shared_ptr<const ChangeHook>> hooks;

  // A broken file fails every reload (one each 2 s) until someone mends it.
  log::LogRateLimiter reload_failures{kReloadFailureLogInterval};

  bool file_changed() {
    const auto current = read_stamp(path);
    std::lock_guard lock(file_time_mutex);
    return stamp_changed(current, file_time);
  }

  void record_stamp(std::optional<FileStamp> stamp) {
    std::lock_guard lock(file_time_mutex);
    file_time = stamp;
  }

  // Through the logger: the error text quotes the file, which anyone who can
  // write it controls.
  void report_reload_failure(const TrustError& e) {
    const auto verdict = reload_failures.admit(rt::clock().now());
    if (!verdict.emit) return;
    VHB_LOG_WARN(kLogTarget, "trust store reload failed", log::field("error", e.display()),
                 log::field("path", path.string()), log::field("suppressed", verdict.suppressed));
  }

  // With write_mutex held: re-reads the file (when its stamp changed, or
  // always when `force`) and gives the differences from the map.
  boost::system::result<std::vector<TrustChange>, TrustError> refresh(bool force) {
    const auto stamp = read_stamp(path);
    if (!force) {
      std::lock_guard lock(file_time_mutex);
      if (!stamp_changed(stamp, file_time)) return std::vector<TrustChange>{};
    }
    auto loaded = load_trust_file(path);
    if (!loaded) return loaded.error();

    std::vector<TrustChange> found;
    {
      std::shared_lock lock(devices_mutex);
      for (const auto& [id, current] : devices) {
        const auto it = loaded->find(id);
        if (it == loaded->end()) {
          found.push_back({TrustChangeKind::Removed, id});
        } else if (it->second.blocked && !current.blocked) {
          found.push_back({TrustChangeKind::Blocked, id});
        } else if (it->second != current) {
          found.push_back({TrustChangeKind::Changed, id});
        }
      }
      for (const auto& [id, device] : *loaded)
        if (!devices.contains(id)) found.push_back({TrustChangeKind::Added, id});
    }
    {
      std::unique_lock lock(devices_mutex);
      devices = std::move(*loaded);
    }
    record_stamp(stamp);
    return found;
  }

  boost::system::result<void, TrustError> save(const DeviceMap& map) {
    Persisted persisted;
    for (const auto& [id, device] : map) persisted.devices.emplace(identity::encode_device_id(id), device);
    const std::string bytes = persisted.serialize();
    auto written = platform::atomic_write(path, codec::as_bytes(bytes));
    if (!written) return TrustError::io(written.error());
    return {};
  }

  void announce(const TrustChange& change) {
    std::vector<std::shared_ptr<const ChangeHook>> now_hooks;
    {
      std::shared_lock lock(hooks_mutex);
      now_hooks = hooks;
    }
    // Called outside the list's lock, so that a hook may itself change the store.
    for (const auto& hook : now_hooks) (*hook)(change);
    changes.send(change);
  }

  // The common path of every change. The file is always read again under the
  // lock: a change of another process within the file system's time
  // resolution can leave the stamp as it was, and a lost update is worse
  // than reading a small file.
  boost::system::result<void, TrustError> mutate(const std::function<Applied(DeviceMap&)>& apply) {
    std::vector<TrustChange> announced;
    boost::system::result<void, TrustError> outcome;
    {
      std::lock_guard writer(write_mutex);
      auto lock = platform::FileLock::acquire(lock_path, platform::FileLock::Mode::exclusive);
      if (!lock) return TrustError::io(lock.error());
      if (auto refreshed = refresh(/*force=*/true); refreshed) {
        announced = std::move(*refreshed);
      } else {
        report_reload_failure(refreshed.error());
      }
      DeviceMap copy;
      {
        std::shared_lock read(devices_mutex);
        copy = devices;
      }
      auto applied = apply(copy);
      if (!applied) {
        outcome = applied.error();
      } else if (auto saved = save(copy); !saved) {
        outcome = saved.error();
      } else {
        {
          std::unique_lock replace(devices_mutex);
          devices = std::move(copy);
        }
        // The store's own write is not an outside change.
        record_stamp(read_stamp(path));
        if (*applied) announced.push_back(**applied);
      }
    }
    for (const auto& c : announced) announce(c);
    return outcome;
  }
};

boost::system::result<DeviceMap, TrustError> load_trust_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return TrustError::io(content.error());
  DeviceMap devices;
  if (!*content) return devices;
  auto persisted = Persisted::deserialize(codec::as_bytes(**content));
  if (!persisted) return TrustError::corrupt(persisted.error().message);
  for (auto& [key, device] : persisted->devices) {
    if (identity::device_id_from_public_key(device.info.public_key) != device.info.device_id) {
      return TrustError::corrupt("entry " + identity::encode_device_id(device.info.device_id) + " has mismatching key");
    }
    const auto id = device.info.device_id;
    devices.insert_or_assign(id, std::move(device));
  }
  return devices;
}

std::filesystem::path trust_lock_path(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

TrustStore::Result<TrustStore> TrustStore::open(std::filesystem::path path, std::optional<rt::SerialLane> lane,
                                                std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::open", caller);
  std::optional<platform::FileLock> lock;
  std::error_code ec;
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // A folder that does not exist holds no leftovers, and opening creates nothing.
  if (std::filesystem::is_directory(dir, ec)) {
    auto taken = platform::FileLock::acquire(trust_lock_path(path), platform::FileLock::Mode::exclusive);
    if (!taken) return TrustError::io(taken.error());
    lock.emplace(std::move(*taken));
    // With the lock held no save is under way anywhere: what is there is left over.
    if (const auto removed = platform::remove_atomic_write_leftovers(path); removed > 0) {
      VHB_LOG_INFO(kLogTarget, "removed temporary files of an interrupted save", log::field("count", removed),
                   log::field("path", path.string()));
    }
  }
  auto loaded = load_trust_file(path);
  if (!loaded) return loaded.error();
  auto s = std::make_shared<State>(std::move(path), std::move(lane));
  s->devices = std::move(*loaded);
  s->file_time = read_stamp(s->path);
  return TrustStore(std::move(s));
}

const std::filesystem::path& TrustStore::path() const { return s_->path; }

const std::optional<rt::SerialLane>& TrustStore::lane() const { return s_->lane; }

std::optional<TrustedDevice> TrustStore::get(const identity::DeviceId& id) const {
  std::shared_lock lock(s_->devices_mutex);
  const auto it = s_->devices.find(id);
  if (it == s_->devices.end()) return std::nullopt;
  return it->second;
}

std::vector<TrustedDevice> TrustStore::list() const {
  std::shared_lock lock(s_->devices_mutex);
  std::vector<TrustedDevice> out;
  out.reserve(s_->devices.size());
  for (const auto& [id, device] : s_->devices) out.push_back(device);
  return out;
}

TrustStore::Result<TrustedDevice> TrustStore::resolve(std::string_view selector) const {
  std::shared_lock lock(s_->devices_mutex);
  auto found = select_device(s_->devices, selector);
  if (!found) return found.error();
  return **found;
}

TrustStore::Result<TrustedDevice> TrustStore::insert(identity::DeviceInfo info,
                                                     std::vector<transport::PeerEndpoint> endpoints,
                                                     std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::insert", caller);
  if (identity::device_id_from_public_key(info.public_key) != info.device_id)
    return TrustError::corrupt("device id does not match key");
  info.device_name = identity::sanitize_device_name(info.device_name);
  if (endpoints.size() > kMaxEndpoints) endpoints.resize(kMaxEndpoints);

  TrustedDevice stored;
  auto done = s_->mutate([&](DeviceMap& map) -> Applied {
    const auto id = info.device_id;
    TrustedDevice device;
    device.info = info;
    device.display_name = info.device_name;
    device.endpoints = endpoints;
    TrustChangeKind kind;
    if (const auto it = map.find(id); it != map.end()) {
      device.paired_at = it->second.paired_at;
      device.grants = it->second.grants;
      device.blocked = it->second.blocked;
      device.last_seen = now();
      kind = TrustChangeKind::Changed;
    } else {
      device.paired_at = now();
      device.last_seen = now();
      device.grants = default_grants();
      kind = TrustChangeKind::Added;
    }
    map.insert_or_assign(id, device);
    stored = std::move(device);
    return std::optional<TrustChange>(TrustChange{kind, id});
  });
  if (!done) return done.error();
  return stored;
}

namespace {

// Applies `edit` to the device's record, or stops with UnknownDevice.
template <class Edit>
Applied edit_device(DeviceMap& map, const identity::DeviceId& id, TrustChangeKind kind, Edit edit) {
  const auto it = map.find(id);
  if (it == map.end()) return TrustError::unknown_device(id);
  edit(it->second);
  return std::optional<TrustChange>(TrustChange{kind, id});
}

}  // namespace

TrustStore::Result<void> TrustStore::set_blocked(const identity::DeviceId& id, bool blocked,
                                                 std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::set_blocked", caller);
  const auto kind = blocked ? TrustChangeKind::Blocked : TrustChangeKind::Changed;
  return s_->mutate(
      [&](DeviceMap& map) { return edit_device(map, id, kind, [&](TrustedDevice& d) { d.blocked = blocked; }); });
}

TrustStore::Result<void> TrustStore::rename(const identity::DeviceId& id, std::string_view name,
                                            std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::rename", caller);
  const std::string clean = identity::sanitize_device_name(name);
  return s_->mutate([&](DeviceMap& map) {
    return edit_device(map, id, TrustChangeKind::Changed, [&](TrustedDevice& d) { d.display_name = clean; });
  });
}

TrustStore::Result<void> TrustStore::follow_announced_name(const identity::DeviceId& id, std::string_view name,
                                                           std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::follow_announced_name", caller);
  const std::string clean = identity::sanitize_device_name(name);
  if (const auto known = get(id); known && known->info.device_name == clean) return {};
  return s_->mutate([&](DeviceMap& map) -> Applied {
    const auto it = map.find(id);
    if (it == map.end()) return TrustError::unknown_device(id);
    TrustedDevice& d = it->second;
    if (d.info.device_name == clean) return std::optional<TrustChange>{};
    // A display name that is still the device's old name of its own was
    // never chosen by the user: it follows.
    if (d.display_name == d.info.device_name) d.display_name = clean;
    d.info.device_name = clean;
    return std::optional<TrustChange>(TrustChange{TrustChangeKind::Changed, id});
  });
}

TrustStore::Result<void> TrustStore::remove(const identity::DeviceId& id, std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::remove", caller);
  return s_->mutate([&](DeviceMap& map) -> Applied {
    if (map.erase(id) == 0) return TrustError::unknown_device(id);
    return std::optional<TrustChange>(TrustChange{TrustChangeKind::Removed, id});
  });
}

TrustStore::Result<void> TrustStore::set_grant(const identity::DeviceId& id, protocol::Capability capability,
                                               Grant grant, std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::set_grant", caller);
  return s_->mutate([&](DeviceMap& map) {
    return edit_device(map, id, TrustChangeKind::Changed, [&](TrustedDevice& d) { d.grants[capability] = grant; });
  });
}

bool TrustStore::remember_endpoint_skips(const identity::DeviceId& id,
                                         const std::optional<transport::PeerEndpoint>& endpoint) const {
  const auto device = get(id);
  if (!device || !device->last_seen) return false;
  const std::uint64_t t = now();
  const std::uint64_t age = t > *device->last_seen ? t - *device->last_seen : 0;
  const bool nothing_new = !endpoint || (!device->endpoints.empty() && device->endpoints.front() == *endpoint);
  return age < kLastSeenRefreshSeconds && nothing_new;
}

TrustStore::Result<void> TrustStore::remember_endpoint(const identity::DeviceId& id,
                                                       std::optional<transport::PeerEndpoint> endpoint,
                                                       std::source_location caller) {
  rt::forbid_on_network_thread("trust::TrustStore::remember_endpoint", caller);
  if (remember_endpoint_skips(id, endpoint)) return {};
  return s_->mutate([&](DeviceMap& map) -> Applied {
    const auto it = map.find(id);
    if (it == map.end()) return std::optional<TrustChange>{};
    TrustedDevice& d = it->second;
    d.last_seen = now();
    if (endpoint) {
      std::erase(d.endpoints, *endpoint);
      d.endpoints.insert(d.endpoints.begin(), *endpoint);
      if (d.endpoints.size() > kMaxEndpoints) d.endpoints.resize(kMaxEndpoints);
    }
    return std::optional<TrustChange>{};
  });
}

void TrustStore::report_reload_failure(const TrustError& e) const { s_->report_reload_failure(e); }

bool TrustStore::file_changed() const { return s_->file_changed(); }

rt::BroadcastReceiver<TrustChange> TrustStore::subscribe() const { return s_->changes.subscribe(); }

void TrustStore::add_hook(ChangeHook hook) {
  std::unique_lock lock(s_->hooks_mutex);
  s_->hooks.push_back(std::make_shared<const ChangeHook>(std::move(hook)));
}

TrustStore::Result<void> TrustStore::reload(std::source_location caller) const {
  rt::forbid_on_network_thread("trust::TrustStore::reload", caller);
  if (!s_->file_changed()) return {};
  std::vector<TrustChange> found;
  {
    std::lock_guard writer(s_->write_mutex);
    // A reader needs the lock only so that it does not read between another
    // process's refresh and save; when the lock file cannot be made (a
    // read-only folder) the file is read all the same, replaced atomically as it is.
    auto lock = platform::FileLock::acquire(s_->lock_path, platform::FileLock::Mode::shared);
    auto refreshed = s_->refresh(/*force=*/false);
    if (!refreshed) return refreshed.error();
    found = std::move(*refreshed);
  }
  for (const auto& c : found) s_->announce(c);
  return {};
}

TrustDecision trust_check_key(const TrustStore& store, const identity::PublicKey& public_key,
                              std::source_location caller) {
  (void)store.reload(caller);
  return trust_check_key_in_memory(store, public_key);
}

TrustDecision trust_check_key_in_memory(const TrustStore& store, const identity::PublicKey& public_key) {
  const auto id = identity::device_id_from_public_key(public_key);
  auto device = store.get(id);
  if (!device || device->info.public_key != public_key) return TrustDecision::not_trusted();
  if (device->blocked) return TrustDecision::blocked();
  return TrustDecision::trusted(std::move(*device));
}

}  // namespace vhb::trust
