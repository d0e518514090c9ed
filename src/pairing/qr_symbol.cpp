#include "pairing/qr_symbol.hpp"

#include <qrencode.h>

#include <memory>

#include "pairing/qr_segments.hpp"

namespace vhb::pairing {

namespace {

struct InputDeleter {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
struct CodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

QRencodeMode library_mode(QrMode mode) {
  switch (mode) {
    case QrMode::Numeric: return QR_MODE_NUM;
    case QrMode::Alphanumeric: return QR_MODE_AN;
    case QrMode::Byte: return QR_MODE_8;
  }
  return QR_MODE_8;
}

// libqrencode's module flags: bit 0 dark, bit 7 a module outside the encoding region.
constexpr unsigned char kDarkFlag = 0x01;
constexpr unsigned char kFunctionFlag = 0x80;

}  // namespace

std::optional<QrSymbol> encode_qr_symbol(std::string_view text) {
  // libqrencode splits a text into segments by a heuristic; the plan's
  // segments are the shortest, so they are handed over one by one.
  const auto plan = plan_qr_segments(text);
  if (!plan) return std::nullopt;
  std::unique_ptr<QRinput, InputDeleter> input(QRinput_new2(plan->version, QR_ECLEVEL_M));
  if (!input) return std::nullopt;
  for (const auto& segment : plan->segments) {
    const auto* data = reinterpret_cast<const unsigned char*>(segment.data.data());
    if (QRinput_append(input.get(), library_mode(segment.mode), static_cast<int>(segment.data.size()), data) != 0)
      return std::nullopt;
  }
  std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeInput(input.get()));
  if (!code || code->version != plan->version) return std::nullopt;

  QrSymbol symbol;
  symbol.version = code->version;
  symbol.modules.size = code->width;
  const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.modules.dark.resize(count);
  symbol.modules.data.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    symbol.modules.dark[i] = (code->data[i] & kDarkFlag) != 0 ? 1 : 0;
    symbol.modules.data[i] = (code->data[i] & kFunctionFlag) == 0 ? 1 : 0;
  }
  // libqrencode scores masks its own way; the standard's score decides here.
  symbol.mask = choose_qr_mask(symbol.modules);
  if (symbol.mask < 0) return std::nullopt;
  return symbol;
}

}  // namespace vhb::pairing
