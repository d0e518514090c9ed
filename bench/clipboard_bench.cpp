// The history's thumbnail of a 40-megapixel PNG against PIL's thumbnail of
// the same file, measured in the same run (interleaved, best of each), and
// how much our peak memory grows while the thumbnail is made.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clipboard/png_image.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

// A field of the kernel's view of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Starts a new peak: the high-water mark becomes the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr int kRounds = 3;

}  // namespace

int main() {
  vhb::testing::TempDir dir;
  const std::string path = (dir / "big.png").string();
  // An 8000 by 5000 gradient with noise, written by PIL, then PIL's own timing.
  const std::string script = R"(
import sys, time
from PIL import Image
path, mode = sys.argv[1], sys.argv[2]
if mode == "make":
    w, h = 8000, 5000
    r = Image.linear_gradient("L").resize((w, h))
    g = Image.radial_gradient("L").resize((w, h))
    b = Image.effect_noise((w, h), 40)
    Image.merge("RGB", (r, g, b)).save(path, compress_level=1)
else:
    t = time.perf_counter()
    im = Image.open(path)
    im.thumbnail((256, 256))
    print(time.perf_counter() - t)
)";
  const auto made = vhb::testing::run_process({vhb::testing::kSystemPython, "-c", script, path, "make"}, {},
                                              std::chrono::seconds(300));
  if (made.exit_code != 0) {
    std::fprintf(stderr, "could not make the image: %s\n", made.err.c_str());
    return 1;
  }
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  double ours = 1e9, pil = 1e9;
  long growth_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto thumb = vhb::clipboard::make_png_thumbnail(png, 256);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    if (!thumb) {
      std::fprintf(stderr, "thumbnail failed: %s\n", thumb.error().c_str());
      return 1;
    }
    ours = std::min(ours, took.count());
    const auto theirs = vhb::testing::run_process({vhb::testing::kSystemPython, "-c", script, path, "time"}, {},
                                                  std::chrono::seconds(300));
    if (theirs.exit_code == 0) pil = std::min(pil, std::stod(theirs.out));
  }
  std::printf("PNG of 8000x5000 pixels, %zu bytes\n", png.size());
  std::printf("thumbnail, ours:  %.3f s\n", ours);
  std::printf("thumbnail, PIL:   %.3f s\n", pil);
  std::printf("ours / PIL:       %.2f (goal at most 1.5)\n", ours / pil);
  std::printf("peak memory growth while thumbnailing: %.2f MiB (goal under 8)\n", growth_kib / 1024.0);
  return 0;
}
