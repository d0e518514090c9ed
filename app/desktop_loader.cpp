#include "desktop_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The module's bytes, put into the executable by app/CMakeLists.txt, page
// aligned at both ends.
extern "C" const unsigned char vhb_desktop_module_begin[];
extern "C" const unsigned char vhb_desktop_module_end[];

namespace vhb::app {

namespace {

constexpr const char* kModuleFileName = "vantlerhub-desktop.so";
constexpr const char* kEntryName = "vhb_desktop_main";
// memfd_create's flag for an executable file (Linux 6.3); a kernel without
// it refuses the flag, and every memfd may be mapped executable there.
constexpr unsigned kMemfdExec = 0x0010U;

using DesktopMain = int (*)(int, char**, bool);

struct Blob {
  const unsigned char* data;
  std::size_t size;
};

Blob embedded_module() {
  return {vhb_desktop_module_begin, static_cast<std::size_t>(vhb_desktop_module_end - vhb_desktop_module_begin)};
}

// The copy's pages are read once, to compare or to copy them: they leave
// this process's resident memory again afterwards.
void release_pages(Blob blob) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (blob.size + page - 1) / page * page;
  (void)::madvise(const_cast<unsigned char*>(blob.data), length, MADV_DONTNEED);
}

// Whether the file holds exactly the module's bytes.
bool same_bytes(const std::filesystem::path& path, Blob blob) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> chunk(1 << 20);
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > blob.size - at || std::memcmp(chunk.data(), blob.data + at, got) != 0) {
      same = false;
      break;
    }
    at += got;
  }
  ::close(fd);
  return same && at == blob.size;
}

// Where the build puts the module: beside the executable. Loaded from
// there by its path, debuggers and the sanitizers' symbolizer find its
// symbols; it is taken only when it is this executable's own module, so
// that a program replaced on its own (the updater's way) never runs an
// older desktop.
void* open_beside(Blob blob) {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return nullptr;
  const auto path = executable.parent_path() / kModuleFileName;
  if (std::filesystem::file_size(path, ec) != blob.size || ec) return nullptr;
  if (!same_bytes(path, blob)) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

int create_memfd() {
  int fd = static_cast<int>(::memfd_create("vantlerhub-desktop", MFD_CLOEXEC | kMemfdExec));
  if (fd < 0 && errno == EINVAL) fd = static_cast<int>(::memfd_create("vantlerhub-desktop", MFD_CLOEXEC));
  return fd;
}

// The executable's own copy, through an anonymous file. Its descriptor
// stays open for the life of the process: the loader knows the module by
// that descriptor's path, and so does a debugger attached later.
void* open_embedded(Blob blob, std::string& error) {
  const int fd = create_memfd();
  if (fd < 0) {
    error = std::string("cannot create its file: ") + std::strerror(errno);
    return nullptr;
  }
  std::size_t written = 0;
  while (written < blob.size) {
    const ssize_t n = ::write(fd, blob.data + written, blob.size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot write its file: ") + std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return nullptr;
    }
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : "unknown error";
    ::close(fd);
  }
  return module;
}

}  // namespace

int run_desktop_module(int argc, char** argv, bool automation) {
  const Blob blob = embedded_module();
  std::string error;
  void* module = open_beside(blob);
  if (module == nullptr) module = open_embedded(blob, error);
  release_pages(blob);
  if (module == nullptr) {
    std::fprintf(stderr, "vantlerhub: cannot load the desktop: %s\n", error.c_str());
    return 1;
  }
  auto entry = reinterpret_cast<DesktopMain>(::dlsym(module, kEntryName));
  if (entry == nullptr) {
    std::fprintf(stderr, "vantlerhub: cannot load the desktop: no %s in its module\n", kEntryName);
    return 1;
  }
  return entry(argc, argv, automation);
}

}  // namespace vhb::app
