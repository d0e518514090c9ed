/*
 * Builds throwaway network stacks by running the ip tool as a child process and checking its exit
 * code. The constructor picks a name, sweeps up namespaces of dead processes, adds its own and
 * raises loopback; the destructor deletes it by that name. Code gets inside in two ways: a thread
 * switches itself with setns, or a program is started through ip netns exec. LanPair joins two
 * such namespaces, and its create turns a std::exception into a null pointer with a reason.
 */
#include "testing/netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vhb::testing {

namespace {

constexpr const char* kNamePrefix = "vhbtest";
constexpr const char* kNetnsDir = "/run/netns";

std::string ip_program() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return "ip";
}

void run_ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv, {}, std::chrono::seconds(30));
  if (r.exit_code != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed: " + r.err);
  }
}

// Namespaces left behind by test processes that died before removing them.
void remove_abandoned() {
  // The exchange lets one caller through per process, even when several threads construct
  // namespaces at once.
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  std::error_code ec;
  // With the error code, a missing directory yields an end iterator and the loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::strlen(kNamePrefix));
    // For vhbtest4321-0-a the rest is 4321-0-a; strtol stops at the dash and gives 4321. A rest
    // without leading digits gives 0 and is skipped below.
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    // Signal 0 only asks whether the process exists. ESRCH alone proves the owner gone; EPERM
    // means a live process of another user, whose namespace must stay.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    auto r = run_process({ip_program(), "netns", "delete", name}, {}, std::chrono::seconds(30));
    (void)r;
  }
}

std::string unique_name(std::string_view tag) {
  static std::atomic<unsigned> next{0};
  // The pid comes straight after the prefix because remove_abandoned parses it there; the counter
  // keeps two namespaces with the same tag apart.
  return std::string(kNamePrefix) + std::to_string(::getpid()) + "-" + std::to_string(next++) + "-" + std::string(tag);
}

}  // namespace

NetworkNamespace::NetworkNamespace(std::string_view tag) : name_(unique_name(tag)) {
  remove_abandoned();
  run_ip({"netns", "add", name_});
  // A constructor that throws gets no destructor call, so the namespace just added has to be
  // deleted here.
  try {
    ip({"link", "set", "lo", "up"});
  } catch (...) {
    auto r = testing::run_process({ip_program(), "netns", "delete", name_}, {}, std::chrono::seconds(30));
    (void)r;
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  // Qualified, because the plain name would find the member run_process, which runs its program
  // inside the namespace.
  auto r = testing::run_process({ip_program(), "netns", "delete", name_}, {}, std::chrono::seconds(30));
  (void)r;
}

void NetworkNamespace::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  run_ip(all);
}

void NetworkNamespace::enter_this_thread() const {
  const std::string path = std::string(kNetnsDir) + "/" + name_;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const int r = ::setns(fd, CLONE_NEWNET);
  // close may overwrite errno, so the value from setns is kept for the message.
  const int saved = errno;
  ::close(fd);
  if (r != 0) throw std::runtime_error("setns " + name_ + ": " + std::strerror(saved));
}

// The lambda holds a bare this, so the object must outlive the thread's entry into the namespace.
// An exception that leaves the lambda ends the process through std::terminate; run catches those
// of its own callable.
std::thread NetworkNamespace::thread(std::function<void()> fn) const {
  // Entered before `fn` runs, so that every socket it opens is in the namespace.
  return std::thread([this, fn = std::move(fn)] {
    enter_this_thread();
    fn();
  });
}

ProcessResult NetworkNamespace::run_process(const std::vector<std::string>& argv, const std::string& input,
                                            std::chrono::seconds timeout) const {
  std::vector<std::string> all{ip_program(), "netns", "exec", name_};
  all.insert(all.end(), argv.begin(), argv.end());
  return testing::run_process(all, input, timeout);
}

LanPair::LanPair() {
  // One command makes both ends, the peer directly inside b. They can share a name because
  // interface names are unique only within a namespace.
  a.ip({"link", "add", kInterface, "type", "veth", "peer", "name", kInterface, "netns", b.name()});
  a.ip({"addr", "add", std::string(kAddressA) + "/24", "dev", kInterface});
  b.ip({"addr", "add", std::string(kAddressB) + "/24", "dev", kInterface});
  for (const NetworkNamespace* ns : {&a, &b}) {
    // The link goes up first, since the kernel refuses a route over a device that is down.
    ns->ip({"link", "set", kInterface, "up"});
    ns->ip({"route", "add", "default", "dev", kInterface});
  }
}

std::unique_ptr<LanPair> LanPair::create(std::string* why) {
  if (::geteuid() != 0) {
    if (why) *why = "creating network namespaces needs root";
    return nullptr;
  }
  try {
    // Members a and b are built before the constructor body, so a later failure destroys, and
    // thereby deletes, the namespaces already made.
    return std::unique_ptr<LanPair>(new LanPair());
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return nullptr;
  }
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so the condition is checked at least once even with a zero
    // timeout, and once more after the last sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vhb::testing
