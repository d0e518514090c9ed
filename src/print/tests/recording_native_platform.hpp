/*
 * Stands in for the native print interface in tests. Each override adds a line with its name, and
 * often its arguments, to a shared log, then answers from a NativeScript. Calls that can fail go
 * through fails() or outcome(), which record before they decide, so a failed call is in the log
 * too. Release and close calls only record, which lets a test check the cleanup after a failure.
 */
#pragma once
// A native print platform that records every call in order and answers as
// the test scripts it: a PDF (or image) of `pages` letter pages on a
// 4800 x 6600 printable area at 600 dpi, unless told otherwise.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "print/native_print_job.hpp"

namespace vhb::print::test {

struct NativeScript {
  // An entry is either a bare call name, which fails every call of that name, or the full logged
  // text. For example "render_pdf_page" fails every page, while "pdf_page_size 1" fails only index
  // 1.
  std::set<std::string> failing;  // names of the calls that fail
  std::uint32_t pages = 3;
  std::pair<double, double> page_dips{816, 1056};
  int page_size_failing_from = 0;  // the n-th page size read fails (1-based; 0 never)
  int settings_bytes = 200;
  // Plays the driver's part in merge_settings: it gets the edited settings and returns what the
  // driver would make of them. The default accepts them unchanged.
  std::function<PrinterSettings(PrinterSettings)> driver = [](PrinterSettings s) { return s; };
  int duplex_capability = 1, colour_capability = 1;
  int width = 4800, height = 6600, dpi = 600;
  int start_page_failing_at = 0;  // the n-th StartPage fails (1-based; 0 never)
  bool short_render = false;
  int job = 42;
};

class RecordingNativePlatform final : public NativePrintPlatform {
 public:
  // The log is shared, so the test can still read it once the platform has been destroyed by its
  // owner.
  RecordingNativePlatform(NativeScript script, std::shared_ptr<std::vector<std::string>> calls)
      : s_(std::move(script)), calls_(std::move(calls)) {}

  bool initialize_runtime() override { return !fails("initialize_runtime"); }
  void uninitialize_runtime() override { record("uninitialize_runtime"); }
  std::optional<std::string> full_path(const std::string& path) override {
    if (fails("full_path")) return std::nullopt;
    return "C:\\spool\\" + path;
  }
  NativeCall<void> open_file(const std::string& path) override { return outcome("open_file " + path); }
  NativeCall<void> load_pdf() override { return outcome("load_pdf"); }
  NativeCall<std::uint32_t> pdf_page_count() override {
    if (fails("pdf_page_count")) return error<std::uint32_t>();
    return s_.pages;
  }
  NativeCall<DecodedImage> decode_image() override {
    if (fails("decode_image")) return error<DecodedImage>();
    // Two pixels by one at four bytes each, which makes the eight bytes of the buffer.
    return DecodedImage{{std::vector<std::uint8_t>(2 * 1 * 4, 128), 2, 1}, 20, 20};
  }
  void release_document() override { record("release_document"); }
  NativeCall<std::pair<double, double>> pdf_page_size(std::uint32_t index) override {
    // Counts reads, not page indexes, and is raised before the test. With page_size_failing_from =
    // 2 the first read succeeds and the second and all later ones fail.
    ++page_size_reads_;
    if (fails(fmt::format("pdf_page_size {}", index)) ||
        (s_.page_size_failing_from != 0 && page_size_reads_ >= s_.page_size_failing_from))
      return error<std::pair<double, double>>();
    return s_.page_dips;
  }
  NativeCall<PixelImage> render_pdf_page(std::uint32_t index, RenderSize size) override {
    if (fails(fmt::format("render_pdf_page {} {}x{}", index, size.width, size.height))) return error<PixelImage>();
    // Small stand-in pixels: the job draws what the decoder reports.
    PixelImage image{std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4};
    // Leaves 10 bytes where a 4 x 4 image needs 64, while the reported width and height stay the
    // same.
    if (s_.short_render) image.pixels.resize(10);
    return image;
  }
  NativeCall<void> open_printer(const std::string& name) override { return outcome("open_printer " + name); }
  int settings_size() override { return fails("settings_size") ? 0 : s_.settings_bytes; }
  std::optional<PrinterSettings> default_settings(std::size_t bytes) override {
    if (fails(fmt::format("default_settings {}", bytes))) return std::nullopt;
    return PrinterSettings{};
  }
  std::optional<PrinterSettings> merge_settings(const PrinterSettings& edited, std::size_t bytes) override {
    // Kept before the failure test, so the test can inspect what was submitted even when the merge
    // is scripted to fail.
    merged_from = edited;
    if (fails(fmt::format("merge_settings {}", bytes))) return std::nullopt;
    return s_.driver(edited);
  }
  void close_printer() override { record("close_printer"); }
  int device_capability(std::uint16_t capability) override {
    record(fmt::format("device_capability {}", capability));
    // Any capability other than duplex gets the colour answer.
    return capability == kCapabilityDuplex ? s_.duplex_capability : s_.colour_capability;
  }
  bool create_device_context(const std::string& printer, const PrinterSettings&) override {
    return !fails("create_device_context " + printer);
  }
  void delete_device_context() override { record("delete_device_context"); }
  int device_caps(int index) override {
    // Zero is the failure answer here; any index other than the two sizes yields the dpi, so both
    // axes have the same resolution.
    if (fails(fmt::format("device_caps {}", index))) return 0;
    if (index == kHorzRes) return s_.width;
    if (index == kVertRes) return s_.height;
    return s_.dpi;
  }
  void use_halftone() override { record("use_halftone"); }
  int start_doc(const std::string& name) override { return fails("start_doc " + name) ? 0 : s_.job; }
  int start_page() override {
    ++start_pages_;
    // fails() comes first so that the call is logged even when the page counter is what makes it
    // fail.
    return fails("start_page") || start_pages_ == s_.start_page_failing_at ? 0 : 1;
  }
  int end_page() override { return fails("end_page") ? 0 : 1; }
  int stretch_dib(const Placement& p, const PixelImage& image) override {
    // A turned image is logged as, for example, "stretch_dib 0,0,100,200 turned 4x4": position and
    // target size, then the source size.
    return fails(fmt::format("stretch_dib {},{},{},{}{} {}x{}", p.x, p.y, p.width, p.height, p.rotated ? " turned" : "",
                             image.width, image.height))
               ? 0
               : 1;
  }
  int end_doc() override { return fails("end_doc") ? 0 : 1; }
  void abort_doc() override { record("abort_doc"); }

  std::optional<PrinterSettings> merged_from;

 private:
  void record(std::string call) { calls_->push_back(std::move(call)); }
  // Records the call and tells whether the script fails it (by its whole
  // text or by its name alone).
  bool fails(std::string call) {
    // With no space in the text, find returns npos and substr keeps the whole call as the name.
    const auto name = call.substr(0, call.find(' '));
    const bool failing = s_.failing.contains(call) || s_.failing.contains(name);
    // The text is moved away here, so both lookups must come before it.
    record(std::move(call));
    return failing;
  }
  NativeCall<void> outcome(std::string call) {
    // Every scripted failure carries this same message, which tests can then look for in the final
    // error text.
    if (fails(std::move(call))) return NativeCall<void>(boost::system::in_place_error, "Windows said no");
    return {};
  }
  template <class T>
  NativeCall<T> error() {
    return NativeCall<T>(boost::system::in_place_error, "Windows said no");
  }

  NativeScript s_;
  std::shared_ptr<std::vector<std::string>> calls_;
  int page_size_reads_ = 0;
  int start_pages_ = 0;
};

}  // namespace vhb::print::test
