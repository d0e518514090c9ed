/*
 * Runs update checks and the installation as coroutines and reports each step by publishing a
 * changed copy of one status record. A check takes its path from the mode: notify mode only learns
 * of a newer version, while install mode downloads and verifies the package and parks it in
 * pending_ until update_install() takes it. Blocking work (verification, file replacement,
 * notices) goes to pool_. check_lock_ keeps checks from overlapping, and the record, the pending
 * package and the last announced version each have their own mutex.
 */
#include "updater/updater.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "log/log.hpp"
#include "rt/clock.hpp"
#include "rt/sleep.hpp"
#include "updater/package_install.hpp"
#include "updater/updater_settings.hpp"

namespace vhb::updater {

namespace {

// The one check that may run holds this; it is only ever tried.
class CheckGuard {
 public:
  explicit CheckGuard(std::atomic<bool>& lock) : lock_(&lock) {
    bool expected = false;
    // A guard that lost the race forgets the flag, so its destructor cannot release the lock of
    // the check that is running.
    if (!lock.compare_exchange_strong(expected, true)) lock_ = nullptr;
  }
  ~CheckGuard() {
    if (lock_) lock_->store(false);
  }
  CheckGuard(const CheckGuard&) = delete;
  CheckGuard& operator=(const CheckGuard&) = delete;
  bool held() const { return lock_ != nullptr; }

 private:
  std::atomic<bool>* lock_;
};

// Each check makes its own client; it lives in run_update_check()'s frame for as long as the
// mode's check borrows it by reference.
UpdateResult<std::shared_ptr<http::Client>> updater_client(rt::Executor io) {
  auto client =
      http::Client::create(io, {.user_agent = updater_user_agent(),
                                .connect_timeout = {},
                                .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateRequestTimeout),
                                .idle_timeout = {}});
  if (!client) return failure(client.error().display());
  return std::move(*client);
}

}  // namespace

std::shared_ptr<Updater> Updater::create(rt::Executor io, UpdaterConfig config, std::filesystem::path settings_path,
                                         UpdaterHooks hooks) {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr, since the checks and spawned coroutines call shared_from_this().
  return std::shared_ptr<Updater>(
      new Updater(std::move(io), std::move(config), std::move(settings_path), std::move(hooks)));
}

Updater::Updater(rt::Executor io, UpdaterConfig config, std::filesystem::path settings_path, UpdaterHooks hooks)
    : io_(std::move(io)),
      config_(std::move(config)),
      settings_path_(std::move(settings_path)),
      hooks_(std::move(hooks)),
      pool_(1) {
  // These two hooks have no default in the struct, so they are filled in here. An unknown
  // executable becomes an empty path, which update_install() reports as a failure.
  if (!hooks_.restart) hooks_.restart = exec_program;
  if (!hooks_.executable_path) {
    hooks_.executable_path = [] {
      auto exe = running_executable();
      return exe ? *exe : std::filesystem::path();
    };
  }
  // Nobody else can see the object yet, so the record is set without its lock and nothing is
  // emitted.
  status_.current = config_.current_version;
  status_.mode = config_.mode();
  status_.auto_check = read_auto_setting(settings_path_);
}

Updater::~Updater() {
  stop_.cancel();
  // Waits for notices and other jobs still on the pool before the members go away.
  pool_.join();
}

// The spawned loop holds a shared_ptr to the updater, so the destructor cannot run while the loop
// does; cancelling here is what lets the loop finish.
void Updater::stop() { stop_.cancel(); }

UpdateStatus Updater::snapshot() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

// Emitting outside the lock lets a hook call snapshot() without deadlock. `change` itself runs
// under the non-recursive mutex, so it must not call snapshot() or publish().
template <class F>
UpdateStatus Updater::publish(F change) {
  UpdateStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    change(status_);
    copy = status_;
  }
  hooks_.emit(copy);
  return copy;
}

rt::Task<UpdateResult<UpdateStatus>> Updater::run_update_check() {
  auto self = shared_from_this();
  // The guard lives in the coroutine frame, so it stays held across each co_await below and is
  // released on every return.
  CheckGuard guard(check_lock_);
  if (!guard.held()) co_return snapshot();
  UpdateStatus now = snapshot();
  // A package that is waiting or being installed must not be pushed aside by a new check, so the
  // record is returned untouched.
  if (now.phase == UpdatePhase::ready || now.phase == UpdatePhase::installing) co_return now;
  publish([](UpdateStatus& s) {
    s.phase = UpdatePhase::checking;
    s.error.reset();
  });
  UpdateResult<void> checked;
  auto client = updater_client(io_);
  if (!client) {
    checked = failure(client.error());
  } else if (config_.mode() == UpdateMode::install) {
    auto checking = install_mode_check(**client);
    checked = co_await std::move(checking);
  } else {
    auto checking = notify_mode_check(**client);
    checked = co_await std::move(checking);
  }
  const std::uint64_t when = rt::unix_time_s();
  if (!checked) {
    std::string text = checked.error();
    publish([&](UpdateStatus& s) {
      s.phase = UpdatePhase::error;
      // A download that broke off at 0.4 would otherwise leave that fraction standing beside the
      // error.
      s.progress.reset();
      s.error = text;
      s.last_checked = when;
    });
    co_return failure(text);
  }
  // The mode's check has already published the final phase; this adds the time, and the resulting
  // record decides about the notice.
  UpdateStatus record = publish([&](UpdateStatus& s) { s.last_checked = when; });
  notify_update(record);
  co_return record;
}

rt::Task<UpdateResult<void>> Updater::notify_mode_check(http::Client& client) {
  auto asking = check_manifest(client, config_);
  auto newer = co_await std::move(asking);
  if (!newer) co_return failure(newer.error());
  // One optional sets both fields. Running 1.2.0, a manifest naming 1.3.0 gives available with
  // that version; one naming 1.2.0 gives up_to_date and clears the version.
  publish([&](UpdateStatus& s) {
    s.phase = *newer ? UpdatePhase::available : UpdatePhase::up_to_date;
    s.version = *newer;
  });
  co_return UpdateResult<void>();
}

rt::Task<UpdateResult<void>> Updater::install_mode_check(http::Client& client) {
  auto asking = check_service(client, config_);
  auto release = co_await std::move(asking);
  if (!release) co_return failure(release.error());
  if (!*release) {
    publish([](UpdateStatus& s) {
      s.phase = UpdatePhase::up_to_date;
      s.version.reset();
    });
    co_return UpdateResult<void>();
  }
  // Copied first, because the release is moved into the download below.
  const std::string version = (*release)->version;
  publish([&](UpdateStatus& s) {
    s.phase = UpdatePhase::downloading;
    s.version = version;
    s.progress = 0.0;
  });
  auto self = shared_from_this();
  auto downloading = download_release(client, pool_, config_, std::move(**release), [self](double fraction) {
    self->publish([fraction](UpdateStatus& s) { s.progress = fraction; });
  });
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return failure(downloaded.error());
  {
    // Stored before ready is published, so whoever reacts to that phase by installing finds the
    // package there.
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(*downloaded);
  }
  publish([](UpdateStatus& s) {
    s.phase = UpdatePhase::ready;
    s.progress.reset();
  });
  co_return UpdateResult<void>();
}

void Updater::spawn_update_check() {
  // The closure owns a reference to the updater, and co_spawn keeps the closure alive until its
  // coroutine has ended.
  boost::asio::co_spawn(
      io_,
      [self = shared_from_this()]() -> rt::Task<void> {
        auto checking = self->run_update_check();
        (void)co_await std::move(checking);
      },
      boost::asio::detached);
}

void Updater::spawn_update_loop() {
  boost::asio::co_spawn(
      io_,
      [self = shared_from_this()]() -> rt::Task<void> {
        auto looping = self->update_check_loop();
        co_await std::move(looping);
      },
      boost::asio::detached);
}

rt::Task<void> Updater::update_check_loop() {
  rt::CancellationToken stop = stop_;
  auto first = rt::sleep_for(kFirstCheckDelay, stop);
  co_await std::move(first);
  while (!stop.is_cancelled()) {
    // The switch is read anew each round: turning it off skips checks but leaves the loop running.
    // As the pause starts after the check, one lasting 10 minutes puts the next start 6 h 10 min
    // after its own.
    if (snapshot().auto_check) {
      auto checking = run_update_check();
      auto checked = co_await std::move(checking);
      if (!checked) VHB_LOG_INFO(kLogTarget, "update check failed", log::field("error", checked.error()));
    }
    auto pause = rt::sleep_for(kCheckPause, stop);
    co_await std::move(pause);
  }
}

rt::Task<UpdateResult<void>> Updater::update_install() {
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lock(pending_mutex_);
    taken = std::move(pending_);
    // A moved-from optional still counts as holding a value; without the reset a second call would
    // install an emptied package.
    pending_.reset();
  }
  if (!taken) co_return failure("no update is ready");
  publish([](UpdateStatus& s) { s.phase = UpdatePhase::installing; });
  auto package = std::make_shared<PendingUpdate>(std::move(*taken));
  // The order matters: the file is replaced first, so a failure there leaves the back end running.
  // A successful restart never returns, which is why the job has only failures to give back.
  auto installing = rt::run_blocking(pool_, [package, hooks = hooks_]() -> UpdateResult<void> {
    const std::filesystem::path exe = hooks.executable_path();
    if (exe.empty()) return failure("the running program's path is not known");
    if (auto replaced = replace_executable(exe, package->package); !replaced) return failure(replaced.error());
    hooks.shutdown_backend_blocking();
    return failure(hooks.restart(exe));
  });
  auto installed = co_await std::move(installing);
  // Error can be read directly, as a job that returned has failed. The package is used up by now,
  // so another try needs a new check, which the error phase allows.
  std::string text = !installed ? std::string("the installation stopped") : installed->error();
  publish([&](UpdateStatus& s) {
    s.phase = UpdatePhase::error;
    s.error = text;
  });
  co_return failure(text);
}

UpdateResult<UpdateStatus> Updater::update_set_auto(bool auto_check) {
  // Saved before it is published, so a failed write leaves both the record and the running switch
  // as they were.
  if (auto saved = save_auto_setting(settings_path_, auto_check); !saved) return failure(saved.error());
  UpdatePhase phase{};
  UpdateStatus copy = publish([&](UpdateStatus& s) {
    s.auto_check = auto_check;
    phase = s.phase;
  });
  // The phase was read under the same lock as the change. The first check leaves idle for good, so
  // later toggles wait for the loop's next round.
  if (auto_check && phase == UpdatePhase::idle) spawn_update_check();
  return copy;
}

// Phases other than ready and available have no notice and give nothing.
std::optional<Updater::NoticeText> Updater::notice_text(UpdatePhase phase, const std::string& version, bool korean) {
  if (phase == UpdatePhase::ready) {
    if (korean) {
      return NoticeText{"업데이트 준비 완료",
                        fmt::format("Vantler Hub {}을(를) 설치할 준비가 되었습니다. 앱에서 '다시 시작하여 "
                                    "업데이트'를 누르세요.",
                                    version)};
    }
    return NoticeText{"Update ready",
                      fmt::format("Vantler Hub {} is ready. Open the app and choose “Restart to update”.", version)};
  }
  if (phase == UpdatePhase::available) {
    if (korean)
      return NoticeText{"새 버전이 있습니다", fmt::format("Vantler Hub {}을(를) 내려받을 수 있습니다.", version)};
    return NoticeText{"New version available", fmt::format("Vantler Hub {} is available to download.", version)};
  }
  return std::nullopt;
}

bool Updater::notices_in_korean() const {
  // Only the most wanted language counts: "ko_KR.UTF-8" first gives Korean, but second after
  // "en_US.UTF-8" gives English, as does an empty list.
  auto languages = hooks_.preferred_languages();
  return !languages.empty() && languages.front().starts_with("ko");
}

void Updater::notify_update(const UpdateStatus& record) {
  if (!record.version) return;
  auto text = notice_text(record.phase, *record.version, notices_in_korean());
  if (!text) return;
  // A shown window tells the news itself.
  if (auto visible = hooks_.main_window_visible(); visible && *visible) return;
  std::lock_guard lock(notified_mutex_);
  // Checked after the window test, so a version found while the window was shown is not marked and
  // may still be announced later. After a notice for 1.3.0, further checks finding 1.3.0 stay
  // silent until another version appears.
  if (notified_version_ == record.version) return;
  notified_version_ = record.version;
  // On the updater's pool, which its end joins: the notice is a call on the session bus.
  boost::asio::post(pool_.executor(),
                    [show = hooks_.show_notice, text = std::move(*text)] { show(text.title, text.body); });
}

}  // namespace vhb::updater
