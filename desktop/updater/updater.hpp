#pragma once
// The updater state the shell registers once: the update-status record, the
// auto-check switch, the downloaded update waiting to be installed, and the
// checks, the background loop and the installation that move them.
//
// Every change of the record is published: the record is changed and copied
// under its lock, and the copy goes to `emit` after the lock is released.
#include <boost/system/result.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "updater/update_config.hpp"
#include "updater/update_service.hpp"
#include "updater/update_status.hpp"

namespace vhb::updater {

inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckPause{21'600};
inline constexpr std::string_view kLogTarget = "vhb_desktop_lib::updater";

// What the updater needs of the shell around it.
struct UpdaterHooks {
  // Sends "update-status" with the record; a failure is dropped.
  std::function<void(const UpdateStatus&)> emit = [](const UpdateStatus&) {};
  // Whether the main window is shown (a minimised one counts); none when
  // there is no window or the question cannot be answered.
  std::function<std::optional<bool>()> main_window_visible = [] { return std::optional<bool>(); };
  // The user's preferred languages, most wanted first ("ko_KR.UTF-8").
  std::function<std::vector<std::string>()> preferred_languages = [] { return std::vector<std::string>(); };
  // Shows a plain notice under the product's name; runs on a thread of its own.
  std::function<void(const std::string& title, const std::string& body)> show_notice = [](const std::string&,
                                                                                          const std::string&) {};
  // Stops the back end before the program is replaced.
  std::function<void()> shutdown_backend_blocking = [] {};
  // Starts `program` in place of this process; returns only when that
  // failed, with the system's text.
  std::function<std::string(const std::filesystem::path& program)> restart;
  // The running executable.
  std::function<std::filesystem::path()> executable_path;
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // `auto` comes from the settings file; the phase starts idle.
  static std::shared_ptr<Updater> create(rt::Executor io, UpdaterConfig config, std::filesystem::path settings_path,
                                         UpdaterHooks hooks);
  ~Updater();

  UpdateStatus snapshot() const;
  const rt::Executor& executor() const { return io_; }

  // One check; while another runs, the record as it stands, at once.
  rt::Task<UpdateResult<UpdateStatus>> run_update_check();
  // A check whose result is dropped.
  void spawn_update_check();
  // The background loop: 20 s, then 6 hours after the end of each round.
  void spawn_update_loop();
  // Installs the downloaded update and restarts; returns only on failure.
  rt::Task<UpdateResult<void>> update_install();
  // Saves the switch, publishes it, and starts a first check when switched
  // on before anything was checked.
  UpdateResult<UpdateStatus> update_set_auto(bool auto_check);
  // The notice for a found or ready version, once per version, only while
  // the window is not shown.
  void notify_update(const UpdateStatus& record);

  // Ends the loop (the process's end does otherwise).
  void stop();

  // The notice texts for a record's phase and version, by language.
  struct NoticeText {
    std::string title;
    std::string body;
  };
  static std::optional<NoticeText> notice_text(UpdatePhase phase, const std::string& version, bool korean);

 private:
  Updater(rt::Executor io, UpdaterConfig config, std::filesystem::path settings_path, UpdaterHooks hooks);

  template <class F>
  UpdateStatus publish(F change);
  rt::Task<UpdateResult<void>> install_mode_check(http::Client& client);
  rt::Task<UpdateResult<void>> notify_mode_check(http::Client& client);
  rt::Task<void> update_check_loop();
  bool notices_in_korean() const;

  rt::Executor io_;
  const UpdaterConfig config_;
  const std::filesystem::path settings_path_;
  UpdaterHooks hooks_;
  rt::WorkerPool pool_;
  rt::CancellationToken stop_;

  mutable std::mutex status_mutex_;
  UpdateStatus status_;
  std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
  // Held by the one check that may run; only ever tried.
  std::atomic<bool> check_lock_{false};
  std::mutex notified_mutex_;
  std::optional<std::string> notified_version_;
};

}  // namespace vhb::updater
