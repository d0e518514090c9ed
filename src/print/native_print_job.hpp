#pragma once
// The native Windows print job: the system's own components open the
// document and render its pages, GDI draws them into a spooler job. The job
// sequence is plain code over NativePrintPlatform, the calls that touch
// Windows; a Windows build supplies them, the tests a recording stand-in.
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "print/native_layout.hpp"
#include "print/print_backend.hpp"
#include "print/print_document.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

// A failure of the engine; `started` once the spooler holds a job, after
// which no other engine may try.
struct NativePrintFailure {
  std::string message;
  bool started = false;
  bool operator==(const NativePrintFailure&) const = default;
};

template <class T>
using NativeCall = boost::system::result<T, std::string>;  // the error is Windows' text

// The printer settings fields the engine edits and reads back (DEVMODE's).
inline constexpr std::uint32_t kDmOrientation = 0x1, kDmPaperSize = 0x2, kDmColor = 0x800, kDmDuplex = 0x1000;
struct PrinterSettings {
  std::uint32_t fields = 0;
  std::int16_t orientation = 0, paper = 0, color = 0, duplex = 0;
  bool operator==(const PrinterSettings&) const = default;
};

// Device capability and device fact indexes.
inline constexpr std::uint16_t kCapabilityDuplex = 7, kCapabilityColorDevice = 32;
inline constexpr int kHorzRes = 8, kVertRes = 10, kLogPixelsX = 88, kLogPixelsY = 90;
// The smallest buffer taken for the printer settings.
inline constexpr std::size_t kMinPrinterSettingsBytes = 224;

// The buffer for settings the driver says take `reported` bytes.
std::size_t printer_settings_buffer_size(int reported);

struct DecodedImage {
  PixelImage image;  // after the file's EXIF orientation, in sRGB
  double dpi_x = 0, dpi_y = 0;
};

// One object per job attempt; it holds the handles it opened. Results of
// the GDI calls are returned as Windows gives them.
class NativePrintPlatform {
 public:
  virtual ~NativePrintPlatform() = default;
  virtual bool initialize_runtime() = 0;  // joins the multithreaded apartment
  virtual void uninitialize_runtime() = 0;
  virtual std::optional<std::string> full_path(const std::string& path) = 0;
  virtual NativeCall<void> open_file(const std::string& absolute_path) = 0;
  virtual NativeCall<void> load_pdf() = 0;
  virtual NativeCall<std::uint32_t> pdf_page_count() = 0;
  virtual NativeCall<DecodedImage> decode_image() = 0;
  virtual void release_document() = 0;
  // Width and height in 1/96 inch.
  virtual NativeCall<std::pair<double, double>> pdf_page_size(std::uint32_t index) = 0;
  // The page as BGRA at the bitmap size the decoder reports.
  virtual NativeCall<PixelImage> render_pdf_page(std::uint32_t index, RenderSize size) = 0;

  virtual NativeCall<void> open_printer(const std::string& name) = 0;
  virtual int settings_size() = 0;
  // The driver's defaults, or none when it refused.
  virtual std::optional<PrinterSettings> default_settings(std::size_t buffer_size) = 0;
  // The edited settings merged by the driver, or none when it refused.
  virtual std::optional<PrinterSettings> merge_settings(const PrinterSettings& edited, std::size_t buffer_size) = 0;
  virtual void close_printer() = 0;
  virtual int device_capability(std::uint16_t capability) = 0;

  virtual bool create_device_context(const std::string& printer, const PrinterSettings& settings) = 0;
  virtual void delete_device_context() = 0;
  virtual int device_caps(int index) = 0;
  virtual void use_halftone() = 0;
  virtual int start_doc(const std::string& document_name) = 0;
  virtual int start_page() = 0;
  virtual int end_page() = 0;
  virtual int stretch_dib(const Placement& placement, const PixelImage& image) = 0;
  virtual int end_doc() = 0;
  virtual void abort_doc() = 0;
};

// Blocks until the spooler holds the job or the attempt failed: call it on
// a thread that may block.
boost::system::result<PrintOutcome, NativePrintFailure> print_native(NativePrintPlatform& platform,
                                                                     const std::string& path,
                                                                     const PrintDocument& document,
                                                                     const std::string& printer,
                                                                     const PrintOptions& options);

}  // namespace vhb::print
