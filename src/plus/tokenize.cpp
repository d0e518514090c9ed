/*
 * Cuts text into runs of letters and numbers and turns each run into search terms. tokenize
 * gathers a run and passes it to emit_run, which appends its terms in text order and keeps
 * duplicates. One Hangul character is enough for a whole run to be treated as Korean.
 */
#include "plus/tokenize.hpp"

#include <unicode/uchar.h>

#include <array>

#include "codec/text.hpp"

namespace vhb::plus {
namespace {

// Longer particles first: the first one that ends a run is the one removed.
constexpr std::array<std::u32string_view, 14> kParticles = {U"으로", U"에서", U"에게", U"까지", U"부터", U"은", U"는",
                                                            U"이",   U"가",   U"을",   U"를",   U"에",   U"의", U"도"};

bool is_term_char(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_hangul(char32_t cp) { return (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3131 && cp <= 0x318E); }

std::u32string lowered(std::u32string_view run) {
  std::string utf8;
  for (const auto cp : run) codec::append_utf8(utf8, cp);
  const auto cps = codec::decode_utf8(codec::to_lowercase(utf8));
  return {cps.begin(), cps.end()};
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (const auto cp : cps) codec::append_utf8(out, cp);
  return out;
}

void emit_run(std::u32string_view original, std::vector<std::string>& terms) {
  auto run = lowered(original);
  bool korean = false;
  for (const auto cp : run) korean = korean || is_hangul(cp);
  if (!korean) {
    // A lone letter is dropped but a lone ASCII digit stays: "a" gives nothing, "7" gives "7".
    if (run.size() >= 2 || (run.size() == 1 && run[0] >= U'0' && run[0] <= U'9')) terms.push_back(to_utf8(run));
    return;
  }
  for (const auto particle : kParticles) {
    // At least two characters must remain: 학교에서 becomes 학교, but 나는 keeps its 는.
    if (run.size() >= particle.size() + 2 && std::u32string_view(run).ends_with(particle)) {
      run.resize(run.size() - particle.size());
      break;
    }
  }
  // A single character has no pair, so the loop below would lose it.
  if (run.size() == 1) {
    terms.push_back(to_utf8(run));
    return;
  }
  // Pairs overlap: 대한민국 gives 대한, 한민 and 민국.
  for (std::size_t i = 0; i + 1 < run.size(); ++i) terms.push_back(to_utf8(std::u32string_view(run).substr(i, 2)));
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> terms;
  std::u32string run;
  for (const auto cp : codec::decode_utf8(text)) {
    if (is_term_char(cp)) {
      run += cp;
      continue;
    }
    if (!run.empty()) emit_run(run, terms);
    run.clear();
  }
  // A run that reaches the end of the text has no separator to close it.
  if (!run.empty()) emit_run(run, terms);
  return terms;
}

}  // namespace vhb::plus
