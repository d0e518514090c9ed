#include "shell/desktop_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>

#include <cstdio>
#include <future>
#include <cstdlib>
#include <thread>

#include "agent/agent.hpp"
#include "ai/ai_web_window.hpp"
#include "edge/edge_hook_x11.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "node/node_config.hpp"
#include "platform/desktop_file_manager.hpp"
#include "platform/data_dir.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/xdg_dirs.hpp"
#include "productivity/autostart_toggle.hpp"
#include "productivity/shell_sending.hpp"
#include "productivity/tray_menu.hpp"
#include "rt/network_thread.hpp"
#include "rt/version.hpp"
#include "shell/backend.hpp"
#include "shell/command_context.hpp"
#include "config/app_context.hpp"
#include "assets/embedded_assets.hpp"
#include "assets/window_icon.hpp"
#include "shell/fixture_assets.hpp"
#include "shell/global_shortcut_x11.hpp"
#include "shell/notices.hpp"
#include "shell_core/package_version.hpp"
#include "shell/event_relay.hpp"
#include "shell_core/send_args.hpp"
#include "shell_core/prefs_commands.hpp"
#include "shell_core/shell_texts.hpp"
#include "shell_core/system_ui_lang.hpp"
#include "shell/site_addresses.hpp"
#include "shell/update_commands.hpp"
#include "shell/ui_assets.hpp"
#include "shell/window.hpp"
#include "updater/updater.hpp"
#include "updater/updater_settings.hpp"

namespace vhb::shell {

namespace {

using nlohmann::json;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
using config::kProductName;

// The web view's cache: under the user's cache folder, except for a data
// directory named by VHB_HOME, which keeps everything of its own.
std::filesystem::path web_cache_dir() {
  const char* own = std::getenv("VHB_HOME");
  auto cache_home = platform::xdg_cache_home();
  if ((own != nullptr && *own != '\0') || !cache_home) return desktop_home() / "webview" / "cache";
  return *cache_home / platform::kAppFolderName / "webview";
}

// Builds the window's configuration on a thread with a large stack: the
// context carries the page's whole asset table.
bool build_window_config(WindowConfig& out) {
  struct Job {
    WindowConfig* out;
    bool ok = false;
  } job{&out};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        auto context = config::app_context(assets::script_hashes());
        if (!context) return nullptr;
        WindowConfig& config = *job->out;
        // The package version is the version text read as a semantic version.
        if (!parse_package_version(context->version)) return nullptr;
        config.app_id = context->identifier;
        config.title = context->window.title;
        config.width = context->window.width;
        config.height = context->window.height;
        config.min_width = context->window.min_width;
        config.min_height = context->window.min_height;
        config.data_dir = desktop_home().string();
        config.cache_dir = web_cache_dir().string();
        config.page_languages = {std::string(ui_lang_code(system_ui_lang()))};
        config.icon_rgba = std::string(assets::window_icon_rgba());
        // The window tests that probe the page's limits from inside it ask
        // for the stand-in page; everyone else gets the UI.
        if (std::getenv("VHB_SHELL_FIXTURE_PAGE")) {
          config.csp = kWindowCsp;
          config.assets = fixture_assets();
        } else {
          config.csp = context->content_policy;
          config.assets = embedded_ui_assets();
        }
        job->ok = true;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.ok;
}

// Without an X server to grab keys on, every registration is refused with
// the reason, which the set-up's warning carries.
class NoShortcutService final : public GlobalShortcutService {
 public:
  explicit NoShortcutService(std::string reason) : reason_(std::move(reason)) {}
  boost::system::result<void, std::string> register_shortcut(const Shortcut&) override { return reason_; }
  void unregister_shortcut(const Shortcut&) override {}

 private:
  std::string reason_;
};

// The language of the ui-lang file, else the system's.
void start_ui_lang(const std::filesystem::path& data_dir) {
  set_current_ui_lang(read_ui_lang_file(data_dir).value_or(system_ui_lang()));
}

struct Desktop {
  boost::asio::io_context io;
  std::shared_ptr<Bridge> bridge;
  std::optional<std::filesystem::path> downloads = node::user_downloads_dir();
  CommandContext commands;
  // Whether the page listens for consent requests; while it does, it counts
  // among the answerers of the agent this process hosts. Runtime thread only.
  bool page_answers = false;
  std::shared_ptr<void> page_answerer;
  productivity::NodeEventNotifier notifier;  // the relay's, set up before it starts
};

// Whenever the page starts or stops listening and whenever the back end is
// replaced. An attached back end counts the desktop's own subscription.
void follow_page_answers(Desktop& desktop) {
  desktop.page_answerer.reset();
  if (!desktop.page_answers || !desktop.bridge) return;
  agent::Backend backend = desktop.bridge->backend();
  if (auto* local = std::get_if<agent::Backend::Local>(&backend.value)) {
    desktop.page_answerer = local->agent->prompts->answerer();
  }
}

void emit_send_request(const SendRequest& request) {
  window_bring_forward();
  window_emit("send-request", send_request_json(request).dump());
}

// Sharing the clipboard with one device straight away, set up by run_desktop.
std::function<void(const std::string&)>& clipboard_sharer() {
  static std::function<void(const std::string&)> share = [](const std::string&) {};
  return share;
}

void share_clipboard_with(const std::string& device_id) { clipboard_sharer()(device_id); }

// The system's global-shortcut service, its presses going to the handler.
std::shared_ptr<GlobalShortcutService> open_shortcut_service(std::shared_ptr<Shell> shell) {
  ShortcutActions actions{
      .pick_device_for_clipboard =
          [] {
            emit_send_request(SendRequest{{}, true});
          },
      .share_clipboard = share_clipboard_with,
  };
  auto opened = X11GlobalShortcuts::open(
      {}, [shell = std::move(shell), actions = std::move(actions)](const Shortcut& fired, KeyState state) {
        on_global_shortcut(*shell, fired, state, actions);
      });
  if (!opened) return std::make_shared<NoShortcutService>(opened.error());
  return std::shared_ptr<GlobalShortcutService>(std::move(*opened));
}

// The tray as the set-up makes it: the one "open" item, until the menu's
// rebuild replaces it.
void show_first_tray(const Shell& shell) {
  TrayMenuItem open;
  open.id = "show";
  open.label = std::string(localized_text(shell.ui_lang(), "open"));
  tray_update(std::string(kProductName), {std::move(open)});
}

// Brings the window up and tells the page what the user asked for.
void emit_shell_command(const std::string& action, const std::optional<std::string>& device) {
  window_bring_forward();
  window_emit("shell-command", shell_command_payload(action, device));
}

std::vector<TrayMenuItem> tray_items(const std::vector<productivity::TrayMenuItem>& items) {
  using Kind = productivity::TrayMenuItem::Kind;
  std::vector<TrayMenuItem> out;
  for (const auto& i : items) {
    TrayMenuItem item;
    if (i.kind != Kind::separator) {
      item.id = i.id;
      item.label = i.label;
      item.enabled = i.enabled;
    }
    if (i.kind == Kind::check) item.checked = i.checked;
    if (i.kind == Kind::submenu) item.submenu = tray_items(i.children);
    out.push_back(std::move(item));
  }
  return out;
}

// The tray's rebuild, through the current back end.
productivity::TrayRebuildHooks tray_rebuild_hooks(std::shared_ptr<Bridge> bridge) {
  return {[bridge]() -> rt::Task<std::optional<json>> {
            if (!bridge) co_return std::nullopt;
            auto asking = agent::agent_request(bridge->backend(), agent::req::GetState{});
            auto reply = co_await std::move(asking);
            if (!reply) co_return std::nullopt;
            co_return std::move(*reply);
          },
          [] {
            auto exe = productivity::current_executable();
            return exe ? std::optional<bool>(productivity::autostart_enabled(*exe)) : std::nullopt;
          },
          [](productivity::TrayMenu menu) {
            tray_update(std::move(menu.tooltip), tray_items(menu.items));
            return true;
          }};
}

// What the sending tasks tell the user and the page.
productivity::ShellSendHooks shell_send_hooks(const CommandContext& commands) {
  return {[shell = commands.shell] { return shell->ui_lang(); },
          [shell = commands.shell](const std::string& id) { return shell->device_name(id); },
          [&commands](productivity::DesktopNotification n) { show_shell_notification(commands, std::move(n)); },
          [](const std::string& device) { window_emit("shell-clipboard-sent", json(device).dump()); }};
}

// The application's crossing.
std::shared_ptr<edge::EdgeControl>& edge_control() {
  static auto* control = new std::shared_ptr<edge::EdgeControl>();
  return *control;
}

// Wayland has no global grab or pointer warp: there a start says so.
std::shared_ptr<edge::EdgePlatform> edge_platform() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((session && std::string_view(session) == "wayland") || (wayland && *wayland)) {
    return edge::edge_platform_without_hook(
        "could not install the input hook: screen-edge crossing needs an X11 session");
  }
  return edge::x11_edge_platform();
}

// The orderly stop of the node this process hosts; an attached back end is left alone.
rt::Task<void> shutdown_backend(std::shared_ptr<Bridge> bridge) {
  if (!bridge) co_return;
  agent::Backend backend = bridge->backend();
  cleanup_backend(backend);
  if (auto* local = std::get_if<agent::Backend::Local>(&backend.value)) {
    co_await node::shutdown_node(*local->agent->node);
  }
}

// Ends the application after an orderly stop of the node this process hosts.
rt::Task<void> quit_after_shutdown(std::shared_ptr<Bridge> bridge) {
  auto stopping = shutdown_backend(std::move(bridge));
  co_await std::move(stopping);
  window_quit(0);
}

// The same stop from a thread that may wait (the updater's, before it
// replaces the program), never from the runtime's own thread.
void shutdown_backend_blocking(boost::asio::io_context& io, std::shared_ptr<Bridge> bridge) {
  std::promise<void> stopped;
  auto done = stopped.get_future();
  boost::asio::co_spawn(io, shutdown_backend(std::move(bridge)),
                        [&stopped](std::exception_ptr) { stopped.set_value(); });
  done.wait();
}

// The updater state and its check loop, once the back end is there.
void start_updater(Desktop& desktop) {
  updater::UpdaterHooks hooks = desktop_updater_hooks();
  hooks.shutdown_backend_blocking = [&desktop] { shutdown_backend_blocking(desktop.io, desktop.bridge); };
  auto made = updater::Updater::create(desktop.io.get_executor(), updater::updater_config(kProductSiteBase),
                                       desktop.commands.data_dir / updater::kUpdaterSettingsFile, std::move(hooks));
  desktop.commands.updater = made;
  made->spawn_update_loop();
}

// The relay of the back end's events, with what it calls back into.
EventRelay event_relay(Desktop& desktop) {
  return {desktop.io.get_executor(),
          desktop.bridge,
          desktop.downloads,
          desktop.notifier,
          edge_control(),
          [&desktop] { follow_page_answers(desktop); },
          [&desktop] { return quit_after_shutdown(desktop.bridge); }};
}

rt::Task<void> first_start(Desktop& desktop, std::optional<std::vector<std::string>> send) {
  auto starting = start_desktop_backend(desktop.downloads);
  auto started = co_await std::move(starting);
  if (!started) {
    std::fprintf(stderr, "vantlerhub: %s\n", started.error().c_str());
    window_quit(1);
    co_return;
  }
  std::optional<SendRequest> pending;
  if (send) pending = SendRequest{*send, false};
  desktop.bridge = std::make_shared<Bridge>(std::move(*started), std::move(pending));
  desktop.commands.bridge = desktop.bridge;
  auto& shell = *desktop.commands.shell;
  if (auto registered = register_global_shortcut(shell, *desktop.commands.shortcuts, shell.prefs()); !registered) {
    VHB_LOG_WARN("vhb_desktop_lib::productivity", "global shortcut not registered",
                 log::field("error", registered.error()));
  }
  register_send_with_entries(desktop.commands, current_ui_lang());
  start_updater(desktop);
  window_commands_ready();
  show_first_tray(shell);
  desktop.commands.schedule_tray_rebuild();
  co_await run_event_relay(event_relay(desktop));
}

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), wanted) != args.end();
}

// The assistant's answers, streamed to the page as they come.
ai::AiEvents ai_events_to_page() {
  ai::AiEvents events;
  events.delta = [](const std::string& id, const std::string& text) {
    nlohmann::ordered_json payload{{"id", id}, {"text", text}};
    window_emit("ai-delta", payload.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  events.done = [](const std::string& id, const std::optional<std::string>& error,
                   const std::optional<std::string>& stop) {
    nlohmann::ordered_json payload{{"id", id},
                                   {"error", error ? nlohmann::ordered_json(*error) : nullptr},
                                   {"stop", stop ? nlohmann::ordered_json(*stop) : nullptr}};
    window_emit("ai-done", payload.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  return events;
}

// The screen edge's calls of the local API, through whichever back end runs.
edge::AgentCall edge_agent_call(Desktop& desktop) {
  return [&desktop](agent::Request request) -> rt::Task<boost::system::result<json, std::string>> {
    agent::Backend backend = desktop.bridge->backend();
    auto asking = agent::agent_request(backend, request);
    co_return co_await std::move(asking);
  };
}

// What the window's commands reach: the shell and its preferences, the
// shortcut, the assistant, the screen edge, the file manager and the
// notices' buttons.
void build_shell_commands(Desktop& desktop, const std::filesystem::path& data_dir) {
  desktop.commands.io = desktop.io.get_executor();
  desktop.commands.data_dir = data_dir;
  // A missing or unreadable preferences file gives the defaults; it is not touched.
  desktop.commands.shell =
      std::make_shared<Shell>(data_dir / kShellPrefsFileName, load_shell_prefs(data_dir / kShellPrefsFileName));
  desktop.commands.shortcuts = open_shortcut_service(desktop.commands.shell);
  desktop.commands.open_url = open_url;
  desktop.commands.ai = std::make_shared<ai::AiState>(desktop.io.get_executor(), ai::system_ai_key_store(), data_dir,
                                                      ai_events_to_page());
  desktop.commands.open_ai_web = ai::open_ai_web_window;
  edge_control() = std::make_shared<edge::EdgeControl>(
      desktop.io.get_executor(), edge_platform(), edge_agent_call(desktop),
      [](const std::string& name, const std::string& payload) { window_emit(name, payload); });
  desktop.commands.edge = edge_control();
  desktop.commands.files = std::make_shared<platform::DesktopFileManager>();
  desktop.commands.notification_hooks = {window_bring_forward, [] {
                                           window_bring_forward();
                                           window_emit("shell-command", shell_command_payload("history", std::nullopt));
                                         }};
}

// What the tray, the shortcut and the node's notices call back into.
void install_shell_callbacks(Desktop& desktop) {
  clipboard_sharer() = [&desktop](const std::string& device) {
    if (!desktop.commands.bridge) return;
    boost::asio::co_spawn(
        desktop.io,
        productivity::share_clipboard(desktop.commands.bridge->backend(), device, shell_send_hooks(desktop.commands)),
        boost::asio::detached);
  };
  desktop.commands.schedule_tray_rebuild = [&desktop] {
    productivity::schedule_tray_rebuild(desktop.io.get_executor(), desktop.commands.shell,
                                        tray_rebuild_hooks(desktop.commands.bridge));
  };
  desktop.notifier = {
      [shell = desktop.commands.shell] { return shell->prefs(); },
      [shell = desktop.commands.shell](const std::string& id) { return shell->device_name(id); }, window_in_front,
      [&desktop] { desktop.commands.schedule_tray_rebuild(); },
      [&desktop](productivity::DesktopNotification n) { show_shell_notification(desktop.commands, std::move(n)); }};
}

// A start's command line, the first or one handed over by a later start:
// the files it sends, or the window brought forward. Answers what of the
// files is not there.
std::string on_command_line(Desktop& desktop, std::vector<std::string> args, const std::string& cwd, bool first) {
  auto send = send_paths_from_args(args, cwd);
  const bool sending = send.has_value();
  // What is not there is refused before the sheet opens; the rest is sent.
  std::string refused;
  if (send) {
    auto checked = check_send_paths(*send);
    if (!checked.missing.empty()) refused = missing_send_paths_message(checked.missing);
    if (checked.present.empty() && !send->empty()) {
      send.reset();
    } else {
      *send = std::move(checked.present);
    }
  }
  if (first) {
    // A start that sends always shows its window. It opens while the back
    // end starts, so that the page loads meanwhile; its commands wait for
    // the back end (window_commands_ready).
    bool minimized = !sending && has_arg(args, "--minimized");
    boost::asio::co_spawn(desktop.io, first_start(desktop, std::move(send)), boost::asio::detached);
    window_open(!minimized);
    // Notice buttons report their clicks on this, the window's, main context.
    // Its round trip to the notification server waits until the page's load
    // has begun: the web process starts meanwhile. A notice shown before
    // this, from a worker, makes the connection on the same context, the
    // process's default one, which this loop runs.
    platform::prepare_notice_buttons();
    return refused;
  }
  if (send) {
    emit_send_request(SendRequest{*send, false});
  } else {
    window_bring_forward();
  }
  return refused;
}

void on_tray_menu(Desktop& desktop, const std::string& id) {
  using K = productivity::TrayCommand::Kind;
  const auto command = productivity::tray_command(id);
  switch (command.kind) {
    case K::show: window_bring_forward(); break;
    case K::open_device: emit_shell_command("open-device", command.device); break;
    case K::pair:
    case K::history:
    case K::palette: emit_shell_command(id, std::nullopt); break;
    case K::clip: share_clipboard_with(command.device); break;
    case K::autostart:
      productivity::set_autostart(productivity::current_executable(), desktop.commands.schedule_tray_rebuild);
      break;
    case K::quit: boost::asio::co_spawn(desktop.io, quit_after_shutdown(desktop.bridge), boost::asio::detached); break;
    case K::files:
      window_pick_files([&desktop, device = command.device](std::vector<std::string> paths) {
        boost::asio::post(desktop.io, [&desktop, device, paths = std::move(paths)]() mutable {
          if (!desktop.commands.bridge) return;
          boost::asio::co_spawn(desktop.io,
                                productivity::send_picked_files(desktop.commands.bridge->backend(), device,
                                                                std::move(paths), shell_send_hooks(desktop.commands)),
                                boost::asio::detached);
        });
      });
      break;
    case K::none: break;
  }
}

// What the window calls on the GTK thread.
WindowHooks window_hooks(Desktop& desktop) {
  WindowHooks hooks;
  hooks.command_line = [&desktop](std::vector<std::string> args, std::string cwd, bool first) -> std::string {
    return on_command_line(desktop, std::move(args), cwd, first);
  };
  hooks.invoke = [&desktop](std::string name, std::string args_json, PageReply reply) {
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded()) args = json::object();
    // The window holds the page's commands until the back end is there, so
    // every command finds the bridge.
    desktop_invoke_handler(desktop.commands, name, args, [reply = std::move(reply)](CommandReply result) {
      if (result) {
        reply(true, std::move(*result));
      } else {
        reply(false, result.error());
      }
    });
  };
  hooks.page_listens = [&desktop](const std::string& event, bool listening) {
    if (event != "consent-request") return;
    boost::asio::post(desktop.io, [&desktop, listening] {
      desktop.page_answers = listening;
      follow_page_answers(desktop);
    });
  };
  hooks.quit_requested = [&desktop] {
    boost::asio::co_spawn(desktop.io, quit_after_shutdown(desktop.bridge), boost::asio::detached);
  };
  hooks.tray_menu = [&desktop](std::string id) { on_tray_menu(desktop, id); };
  return hooks;
}

}  // namespace

int run_desktop(int argc, char** argv, bool automation) {
  WindowConfig config;
  if (!build_window_config(config)) {
    std::fputs("vantlerhub: failed to create the generated application context\n", stderr);
    return 101;
  }
  config.automation = automation;
  Desktop desktop;
  const std::filesystem::path data_dir = desktop_home();
  start_ui_lang(data_dir);
  build_shell_commands(desktop, data_dir);
  install_shell_callbacks(desktop);
  auto work = boost::asio::make_work_guard(desktop.io);
  std::thread io_thread([&desktop] {
    rt::NetworkThreadScope network;
    desktop.io.run();
  });

  int code = run_window_app(config, window_hooks(desktop), argc, argv);
  // A keyring prompt still open must not hold the quit: its call ends here.
  desktop.commands.ai->stop_key_store();
  // The final exit removes the token of a hosted endpoint once more.
  boost::asio::post(desktop.io, [&desktop] {
    if (desktop.bridge) cleanup_backend(desktop.bridge->backend());
    desktop.io.stop();
  });
  work.reset();
  io_thread.join();
  // The shell's own threads end with it: the input hook's and its pool's.
  edge_control()->stop_edge_hook();
  desktop.commands.workers.join();
  return code;
}

}  // namespace vhb::shell
