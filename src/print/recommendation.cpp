/*
 * Picks one printer out of a list and fits print options to it and to the document. The document
 * is first reduced to a few flags, which then feed both the scores and the options; a null
 * document leaves them all false. The highest score wins, and the reason codes and options are
 * derived from that one printer. No state is kept and no I/O is done, so equal input gives equal
 * output.
 */
#include "print/recommendation.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vhb::print {

namespace {

struct DocumentFacts {
  bool image = false;
  bool multi_page = false;
  bool long_document = false;
  bool text = false;
};

DocumentFacts facts_of(const PrintDocument* document) {
  DocumentFacts facts;
  if (document == nullptr) return facts;
  facts.image = document->kind == DocumentKind::image;
  facts.text = document->kind == DocumentKind::text;
  // The page flags stay false for images and for an unknown page count. Eight pages set both, so
  // long_document implies multi_page.
  if (!facts.image && document->pages) {
    facts.multi_page = *document->pages >= 2;
    facts.long_document = *document->pages >= 8;
  }
  return facts;
}

// Being online outweighs the rest together, which adds up to at most 50: an image never has
// multi_page set, leaving 30 + 20. An unknown colour or duplex ability earns nothing, since an
// empty optional does not equal true.
int score(const Printer& printer, const DocumentFacts& facts) {
  int points = 0;
  if (printer.online) points += 100;
  if (printer.is_default) points += 30;
  if (facts.image && printer.color == true) points += 20;
  if (facts.multi_page && printer.duplex == true) points += 10;
  return points;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<PaperSize> suggested_paper(const Printer& printer) {
  const auto has = [&](std::string_view name) {
    return std::any_of(printer.papers.begin(), printer.papers.end(),
                       [&](const std::string& paper) { return equals_ignoring_ascii_case(paper, name); });
  };
  if (has("a4")) return PaperSize::a4;
  if (has("letter")) return PaperSize::letter;
  return std::nullopt;
}

}  // namespace

std::optional<Recommendation> recommend_printer(std::span<const Printer> printers, const PrintDocument* document) {
  if (printers.empty()) return std::nullopt;
  const DocumentFacts facts = facts_of(document);
  const Printer* best = &printers.front();
  int best_score = score(*best, facts);
  for (const auto& printer : printers.subspan(1)) {
    const int points = score(printer, facts);
    if (points > best_score || (points == best_score && printer.name <= best->name)) {
      best = &printer;
      best_score = points;
    }
  }

  Recommendation out;
  out.printer = best->name;
  out.reasons.emplace_back(best->is_default ? "default_printer" : "best_available");
  if (!best->online) out.reasons.emplace_back("printer_offline");
  // An empty optional differs from false, so two-sided printing is also suggested when the listing
  // cannot tell, although score() gave no points for it.
  const bool duplex = facts.multi_page && best->duplex != false;
  if (duplex) out.reasons.emplace_back("duplex_saves_paper");
  const bool photo = facts.image && best->color == true;
  const bool mono = facts.text && best->color == true;
  if (photo) out.reasons.emplace_back("photo_in_color");
  if (mono) out.reasons.emplace_back("text_in_mono");
  if (facts.long_document) out.reasons.emplace_back("long_document_2_up");

  out.options.printer = best->name;
  out.options.color = photo ? ColorMode::color : mono ? ColorMode::mono : ColorMode::auto_;
  out.options.duplex = duplex ? DuplexMode::long_edge : DuplexMode::off;
  out.options.paper = suggested_paper(*best);
  out.options.pages_per_sheet = facts.long_document ? 2 : 1;
  return out;
}

}  // namespace vhb::print
