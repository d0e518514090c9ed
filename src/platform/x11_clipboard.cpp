/*
 * Reads and writes the X clipboard from an event loop on its own thread. X11Clipboard::read and
 * write queue a job, wake the loop through an eventfd and block until the result comes back; once
 * the thread runs, it alone makes Xlib calls on the connection. A read has the owner put data into
 * a property of an unmapped window and handles events while it waits, so other programs are still
 * served meanwhile. A write keeps the offer in memory, and later SelectionRequest events are
 * answered from it. After a broken connection the loop goes on, and jobs answer with an error.
 */
#include "platform/x11_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "rt/blocked_wait.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vhb::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one request, or an INCR peer to take
// or send the next chunk.
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr auto kIncrStall = std::chrono::seconds(5);
// Data above this goes in INCR chunks of this size.
constexpr std::size_t kIncrChunk = 256 * 1024;
// What another program's answer may make us hold.
constexpr std::size_t kMaxIncomingBytes = 128 * 1024 * 1024;
constexpr std::string_view kDisplayLost = "the connection to the X display was lost";

// Xlib's own handler ends the process on any protocol error. Errors on our
// connections (a requestor window gone while we answer it) are expected and
// ignored; those of other connections go to the handler installed before.
// Xlib calls the handler on whichever clipboard thread hit the error, while
// the threads that open and close displays (worker-pool jobs) change the set.
std::mutex g_displays_mutex;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;
int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_displays_mutex);
    if (g_displays.contains(display)) return 0;
    // The handler is copied here and called after the lock is released, so nothing it does can
    // hold up threads that open or close displays.
    previous = g_previous_handler;
  }
  return previous ? previous(display, event) : 0;
}
// Returning leaves a broken connection dead instead of ending the process.
int ignore_io_error(Display*) { return 0; }
// `lost` is the address of a Worker's lost_, handed to Xlib in the constructor.
void note_display_lost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

void register_display(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  // From the second display on, XSetErrorHandler gives back on_x_error itself; storing that would
  // make on_x_error call itself without end for a foreign connection.
  if (previous != on_x_error) g_previous_handler = previous;
  XSetIOErrorHandler(ignore_io_error);
  g_displays.insert(display);
}
// Goes before XCloseDisplay: a display opened later may get the same address, and erasing
// afterwards could remove that one's entry.
void unregister_display(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  g_displays.erase(display);
}

// Property items as bytes: 32-bit items come from Xlib as longs, 16-bit as shorts.
ClipboardBytes property_bytes(int format, unsigned long items, const unsigned char* data) {
  ClipboardBytes out;
  if (format == 8) return ClipboardBytes(data, data + items);
  // Each item is cut to its size on the wire, lowest byte first: a 32-bit item 0x01020304 becomes
  // 04 03 02 01. Copying the memory instead would add four bytes per item where a long has eight.
  const unsigned size = format == 16 ? 2 : 4;
  out.reserve(items * size);
  for (unsigned long i = 0; i < items; ++i) {
    const unsigned long v = format == 16 ? reinterpret_cast<const unsigned short*>(data)[i]
                                         : reinterpret_cast<const unsigned long*>(data)[i];
    for (unsigned b = 0; b < size; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  return out;
}

}  // namespace

class X11Clipboard::Worker {
 public:
  // Runs on the opener's thread, so all Xlib set-up must come before the thread starts. The
  // property mask on window_ brings the news of INCR chunks. No reply is awaited after the XFixes
  // request, hence the flush, without which it could sit in Xlib's buffer.
  Worker(Display* display, int fixes_event_base) : display_(display), fixes_event_base_(fixes_event_base) {
    XSetIOErrorExitHandler(display_, note_display_lost, &lost_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    property_ = atom("VHB_CLIPBOARD_DATA");
    XFixesSelectSelectionInput(display_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(display_);
    thread_ = std::thread([this] { run(); });
  }
  // No read or write may be under way here: a job still queued when the loop sees stopping_ is not
  // run. The eventfd is closed after the join because the thread polls it until then.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    close(wake_fd_);
  }

  bool connected() const { return !lost_; }

  // Runs `job` on the clipboard thread and waits for its result.
  template <class R>
  R call(std::function<R()> job) {
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. Must not be called on the clipboard thread, which would then wait for a job only
    // it can run.
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([promise, job = std::move(job)] { promise->set_value(job()); });
    }
    wake();
    const rt::BlockedWait waiting("the X clipboard thread's answer");
    return answer.get();
  }

  ClipboardReadResult read(const ClipboardReadRules& rules) {
    if (lost_) return fail_read(std::string(kDisplayLost));
    drain_events();
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    // No owner means an empty clipboard, which is a result and not a failure.
    if (owner == None) return ClipboardOffer{};
    if (owner == window_) return read_own(rules);
    // Taken before the first request, so that a change at any point of the transfers shows in the
    // comparison below.
    const auto changes = owner_changes_;
    auto listed = convert(targets_);
    if (!listed) return fail_read(lost_ ? std::string(kDisplayLost) : std::string(kClipboardUncheckable));
    const auto names = target_names(*listed);
    // Each target is a request of its own to the owner, so the data arrives in several steps
    // between which the owner can change.
    const TargetFetch fetch = [this](std::string_view target) { return convert(atom(std::string(target))); };
    auto offer = read_offered_targets(names, fetch, rules);
    drain_events();
    if (lost_) return fail_read(std::string(kDisplayLost));
    // The count catches an owner that claimed the selection again with new data, since its window
    // stays the same; the window comparison asks the server directly.
    if (owner_changes_ != changes || XGetSelectionOwner(display_, clipboard_) != owner) {
      return fail_read(std::string(kClipboardChangedWhileRead));
    }
    return offer;
  }

  ClipboardWriteResult write(const ClipboardWrite& offer) {
    if (lost_) return ClipboardWriteFailure{ClipboardWriteFailure::Kind::unknown, std::string(kDisplayLost)};
    offer_ = targets_for_write(offer);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // XSetSelectionOwner has no reply, so reading the owner back is the way to learn whether the
    // claim held. This also waits for the server, which lets a broken connection show in lost_.
    const bool owned = XGetSelectionOwner(display_, clipboard_) == window_;
    if (lost_) return ClipboardWriteFailure{ClipboardWriteFailure::Kind::unknown, std::string(kDisplayLost)};
    if (!owned) {
      offer_.clear();
      return ClipboardWriteFailure{ClipboardWriteFailure::Kind::occupied, {}};
    }
    XFlush(display_);
    return {};
  }

 private:
  struct Outgoing {  // an INCR transfer we are sending
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    // A copy of its own, so the transfer can finish after offer_ is cleared or replaced.
    std::shared_ptr<const ClipboardBytes> data;
    std::size_t sent = 0;
    Clock::time_point last = Clock::now();
  };

  static ClipboardReadResult fail_read(std::string text) {
    return ClipboardReadResult(boost::system::in_place_error, std::move(text));
  }

  // XInternAtom costs a round trip, so answers are kept. They cannot go stale, as atoms live as
  // long as the server has a connection, and ours is open.
  Atom atom(const std::string& name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    const Atom a = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, a);
    return a;
  }

  void wake() {
    // An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before
    // the next read merge into one.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      // The whole queue is swapped out so that jobs run in order without the mutex; a job may wait
      // seconds for an owner, and callers can queue more meanwhile.
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      if (!lost_) drain_events();
      drop_stalled_transfers();
      // poll skips a negative descriptor, so after a loss the loop sleeps on the eventfd alone and
      // still answers jobs. The one-second limit lets stalled transfers be dropped when nothing
      // else happens. Events must be drained before this point, because those already in Xlib's
      // queue no longer make the socket readable.
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {lost_ ? -1 : ConnectionNumber(display_), POLLIN, 0}};
      if (poll(fds, 2, 1000) > 0 && (fds[0].revents & POLLIN)) {
        // Reading sets the counter back to zero; otherwise POLLIN would stay on and the loop would
        // spin.
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
    // The connection ends on the thread that used it: after a broken
    // connection, Xlib's lock may not be taken from another thread.
    unregister_display(display_);
    if (!lost_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  void drain_events() {
    // XNextEvent blocks on an empty queue, hence the XPending check before each one.
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  // Handles events until `done` holds or `wait` has passed without it.
  bool pump_until(const std::function<bool()>& done, Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      drain_events();
      // Tested before lost_, so an answer that arrived just ahead of a break still counts.
      if (done()) return true;
      if (lost_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      // Sleeps at most 100 ms at a time: with 2000 ms left it waits 100, with 40 left it waits 40,
      // then looks again.
      poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest: serve(event.xselectionrequest); return;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) offer_.clear();
        return;
      case SelectionNotify:
        if (event.xselection.requestor == window_) answer_ = event.xselection;
        return;
      case PropertyNotify: on_property(event.xproperty); return;
      default:
        // The XFixes event number is known only at run time, so it cannot be a case label.
        if (event.type == fixes_event_base_ + XFixesSelectionNotify) ++owner_changes_;
        return;
    }
  }

  // Serves both directions of INCR: a new value on our window tells convert that a chunk is there,
  // and a deletion on a requestor's window asks us for the next one.
  void on_property(const XPropertyEvent& event) {
    if (event.window == window_ && event.atom == property_ && event.state == PropertyNewValue) {
      new_value_ = true;
      return;
    }
    if (event.state != PropertyDelete) return;
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      // 600 KiB goes out as 256, 256 and 88 KiB, each after a deletion; the fourth deletion finds
      // nothing left, so n is 0 and the empty chunk marks the end.
      const std::size_t n = std::min(kIncrChunk, it->data->size() - it->sent);
      XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace, it->data->data() + it->sent,
                      static_cast<int>(n));
      it->sent += n;
      it->last = Clock::now();
      // The zero-length chunk has gone: the transfer is complete.
      if (n == 0) outgoing_.erase(it);
      XFlush(display_);
      return;
    }
  }

  void drop_stalled_transfers() {
    const auto now = Clock::now();
    // Also how transfers to a vanished window end, since the errors from writing to it are
    // ignored.
    std::erase_if(outgoing_, [now](const Outgoing& o) { return now - o.last > kIncrStall; });
  }

  // Answers another program's request for our offer.
  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor it was refused. It stays so for a target not on offer, and the
    // reply is sent even then, so the requestor need not wait for a timeout.
    reply.property = None;
    // Older clients may leave the property out; by convention the target's name is then used.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == clipboard_ && !offer_.empty()) {
      if (request.target == targets_) {
        // TARGETS lists itself first. Xlib takes 32-bit items as an array of longs, whatever the
        // size of a long.
        std::vector<long> atoms = {static_cast<long>(targets_)};
        for (const auto& t : offer_) atoms.push_back(static_cast<long>(atom(t.name)));
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (const auto* target = offered(request.target)) {
        put(request.requestor, property, request.target, *target);
        reply.property = property;
      }
    }
    // Sent after the property is written: the requestor reads the property as soon as this event
    // arrives.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // The pointer goes into offer_ and holds only until that changes.
  const OfferedTarget* offered(Atom target) {
    for (const auto& t : offer_) {
      if (atom(t.name) == target) return &t;
    }
    return nullptr;
  }

  void put(Window requestor, Atom property, Atom type, const OfferedTarget& target) {
    if (target.format == 32) {
      std::vector<long> items;
      // The reverse of property_bytes: 04 03 02 01 becomes 0x01020304. One to three bytes left at
      // the end are dropped.
      for (std::size_t i = 0; i + 4 <= target.data.size(); i += 4) {
        items.push_back(static_cast<long>(target.data[i] | (target.data[i + 1] << 8) | (target.data[i + 2] << 16) |
                                          (static_cast<std::uint32_t>(target.data[i + 3]) << 24)));
      }
      XChangeProperty(display_, requestor, property, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
      return;
    }
    if (target.data.size() <= kIncrChunk) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace, target.data.data(),
                      static_cast<int>(target.data.size()));
      return;
    }
    // Too large for one request: announce the size and send chunks each time the requestor deletes one.
    XSelectInput(display_, requestor, PropertyChangeMask);
    // The property mask is selected before INCR is announced, as the requestor's first deletion
    // may follow at once and a missed one would leave the transfer waiting.
    const long size = static_cast<long>(target.data.size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    outgoing_.push_back(
        Outgoing{requestor, property, type, std::make_shared<const ClipboardBytes>(target.data), 0, Clock::now()});
  }

  // Reads our own offer from memory under the same rules as a foreign one, with no trip through
  // the server.
  ClipboardReadResult read_own(const ClipboardReadRules& rules) {
    std::vector<std::string> names;
    for (const auto& t : offer_) names.push_back(t.name);
    const TargetFetch fetch = [this](std::string_view name) -> std::optional<ClipboardBytes> {
      for (const auto& t : offer_) {
        if (t.name == name) return t.data;
      }
      return std::nullopt;
    };
    return read_offered_targets(names, fetch, rules);
  }

  std::vector<std::string> target_names(const ClipboardBytes& list) {
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i + 4 <= list.size(); i += 4) {
      // Four bytes make one atom, lowest first: 1F 00 00 00 is atom 31.
      atoms.push_back(list[i] | (list[i + 1] << 8) | (list[i + 2] << 16) | (static_cast<Atom>(list[i + 3]) << 24));
    }
    std::vector<std::string> names;
    for (Atom a : atoms) {
      if (a == None) continue;
      char* name = XGetAtomName(display_, a);
      if (!name) continue;
      names.emplace_back(name);
      // Filling the cache here spares the fetch of this target a second round trip.
      atoms_.emplace(name, a);
      XFree(name);
    }
    return names;
  }

  struct Property {
    Atom type = None;
    ClipboardBytes data;
  };
  // Takes our property off our window, whole.
  std::optional<Property> take_property() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts four-byte units, so this asks for the whole value. True deletes the
    // property once it is read, which is also what asks an INCR sender for its next chunk.
    const int got = XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                                       &format, &items, &after, &data);
    if (got != Success || lost_) {
      if (data) XFree(data);
      return std::nullopt;
    }
    Property p{type, data ? property_bytes(format, items, data) : ClipboardBytes{}};
    if (data) XFree(data);
    return p;
  }

  // Asks the owner for one target; none when it refused, did not answer in time, or sent too much.
  std::optional<ClipboardBytes> convert(Atom target) {
    // Clears what an earlier request may have left behind. The target is compared below because a
    // late answer to a request that timed out can still come in.
    XDeleteProperty(display_, window_, property_);
    answer_.reset();
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(display_);
    const bool answered = pump_until([&] { return answer_ && answer_->target == target; }, kAnswerWait);
    if (!answered || answer_->property == None) return std::nullopt;
    // Must come before take_property: the arrival of the first value has set the flag, and the
    // deletion may bring the first INCR chunk at once. Clearing it afterwards could lose that
    // chunk's notice.
    new_value_ = false;
    auto first = take_property();
    if (!first) return std::nullopt;
    if (first->type != incr_) return std::move(first->data);
    // Each chunk arrives as a new value of the property; deleting it asks for the next; an empty one ends.
    ClipboardBytes whole;
    for (;;) {
      // The limit starts anew for each chunk, so a large transfer may take longer in all.
      if (!pump_until([&] { return new_value_; }, kIncrStall)) return std::nullopt;
      new_value_ = false;
      auto chunk = take_property();
      if (!chunk) return std::nullopt;
      if (chunk->data.empty()) return whole;
      if (whole.size() + chunk->data.size() > kMaxIncomingBytes) {
        XDeleteProperty(display_, window_, property_);
        return std::nullopt;
      }
      whole.insert(whole.end(), chunk->data.begin(), chunk->data.end());
    }
  }

  // From here to owner_changes_, members belong to the clipboard thread once it runs and need no
  // lock.
  Display* display_;
  int fixes_event_base_;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom targets_ = None;
  Atom incr_ = None;
  Atom property_ = None;
  std::map<std::string, Atom> atoms_;
  std::vector<OfferedTarget> offer_;  // what we offer while we own the selection
  std::vector<Outgoing> outgoing_;
  std::optional<XSelectionEvent> answer_;
  bool new_value_ = false;
  std::uint64_t owner_changes_ = 0;
  // Atomic because connected() reads it from other threads; once true it stays true.
  std::atomic<bool> lost_{false};

  int wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Callers (worker-pool jobs) queue jobs and the destructor asks for the
  // stop, while the clipboard thread takes them.
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  // Registered before the first extension request, so that a protocol error there does not end the
  // process.
  register_display(dpy);
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
    unregister_display(dpy);
    XCloseDisplay(dpy);
    return nullptr;
  }
  int major = 0;
  int minor = 0;
  // XFixes wants the client to state its version before other requests; the answer is not used.
  XFixesQueryVersion(dpy, &major, &minor);
  // The worker takes over the connection and closes it on its own thread.
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::make_unique<Worker>(dpy, event_base)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}
X11Clipboard::~X11Clipboard() = default;

ClipboardReadResult X11Clipboard::read(const ClipboardReadRules& rules) {
  // Capturing `rules` by reference works because call returns only after the job has run.
  return worker_->call<ClipboardReadResult>([this, &rules] { return worker_->read(rules); });
}

ClipboardWriteResult X11Clipboard::write(const ClipboardWrite& offer) {
  return worker_->call<ClipboardWriteResult>([this, &offer] { return worker_->write(offer); });
}

bool X11Clipboard::connected() const { return worker_->connected(); }

}  // namespace vhb::platform

#include "platform/x11_undef.hpp"
