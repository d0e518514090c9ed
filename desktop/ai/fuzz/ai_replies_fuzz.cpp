// What an AI provider sends and what the settings file holds. The answer
// stream is read in both API styles, once whole and once cut into pieces of
// 1 to 64 bytes: both readings give the same text and the same end, and the
// reader never holds more than its line cap. Then the same bytes as a model
// list, an error page and "ai.json".
//
// The first two bytes choose the caps, small enough for an input to pass
// both (the reader's defaults are the same code with larger numbers); the
// third seeds where the pieces are cut. The rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_settings.hpp"
#include "ai/chat_stream.hpp"
#include "codec/text.hpp"

namespace {

using vhb::ai::AnswerCaps;
using vhb::ai::AnswerEnd;
using vhb::ai::AnswerStreamReader;

struct Reading {
  std::vector<std::string> deltas;
  AnswerEnd end;
  bool operator==(const Reading& other) const {
    return deltas == other.deltas && end.error == other.end.error && end.stop == other.end.stop;
  }
};

// Feeds `body` in pieces whose sizes come from `seed` (0: whole).
Reading read_stream(bool anthropic, AnswerCaps caps, std::string_view body, std::uint32_t seed) {
  AnswerStreamReader reader(anthropic, caps);
  Reading reading;
  const auto on_delta = [&](std::string text) { reading.deltas.push_back(std::move(text)); };
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t piece = body.size() - at;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      piece = std::min<std::size_t>(piece, 1 + (seed >> 16) % 64);
    }
    const bool ended = reader.feed(vhb::codec::as_bytes(body.substr(at, piece)), on_delta);
    if (reader.held() > caps.line) std::abort();
    if (ended != reader.ended()) std::abort();
    at += piece;
    if (ended) break;
  }
  reading.end = reader.end();
  if (reading.end.error && reading.end.stop) std::abort();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const AnswerCaps caps{.line = 8 + std::size_t{data[0]} * 8, .answer = 64 + std::size_t{data[1]} * 16};
  const std::uint32_t seed = 1 + data[2];
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

  for (bool anthropic : {false, true}) {
    if (!(read_stream(anthropic, caps, body, 0) == read_stream(anthropic, caps, body, seed))) std::abort();
  }

  if (auto names = vhb::ai::read_model_list(body)) {
    for (std::size_t i = 1; i < names->size(); ++i) {
      if (!((*names)[i - 1] < (*names)[i])) std::abort();
    }
  }
  const int status = 100 + (data[0] << 8 | data[1]) % 500;
  if (!vhb::codec::is_valid_utf8(vhb::ai::describe_error_reply(status, body))) std::abort();

  if (auto settings = vhb::ai::read_ai_settings(body)) {
    auto again = vhb::ai::read_ai_settings(vhb::ai::ai_settings_text(*settings));
    if (!again || !(*again == *settings)) std::abort();
  }
  return 0;
}
