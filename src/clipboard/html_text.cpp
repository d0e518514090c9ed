/*
 * Turns HTML into plain text in one pass over the tokens, without a tree. html_to_text drops
 * embedded elements through SkippedElements, decodes each text run and gives it to TextBuilder,
 * whose on_tag turns tags into line breaks, bullets and tabs. The builder decides by the last
 * character already in out_ whether a space or line break is still needed, so the order of calls
 * shapes the result. finish then tidies the line ends.
 */
#include "clipboard/html_text.hpp"

#include <cstddef>
#include <optional>
#include <vector>

#include "clipboard/html_entities.hpp"
#include "clipboard/html_tokenizer.hpp"
#include "codec/text.hpp"

namespace vhb::clipboard {

namespace {

bool is_block_element(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",  "div", "pre", "li", "tr", "h1",    "h2",     "h3",     "h4",      "h5",      "h6",
      "ul", "ol",  "dt",  "dd", "hr", "table", "header", "footer", "section", "article", "blockquote"};
  for (auto block : kBlocks)
    if (block == name) return true;
  return false;
}

class TextBuilder {
 public:
  void trim_trailing_spaces() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }
  // Does nothing at the start of the output or after a line break, so several block tags in a row,
  // such as "</p></div><p>", cause one break.
  void ensure_new_line() {
    trim_trailing_spaces();
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
  }
  void append_verbatim(std::string_view s) { out_ += s; }
  void append_collapsed(std::string_view text) {
    for (char32_t cp : codec::decode_utf8(text)) {
      // Keeps its own space even beside another one. The named reference nbsp does not arrive
      // here, as it was already decoded to an ordinary space.
      if (cp == U'\u00A0') {
        out_.push_back(' ');
      } else if (codec::is_white_space(cp)) {
        // Looking at out_ and not at this run lets white space collapse across tags: "a <b> b"
        // gives one space between the letters.
        if (!out_.empty() && out_.back() != ' ' && out_.back() != '\t' && out_.back() != '\n') out_.push_back(' ');
      } else {
        codec::append_utf8(out_, cp);
      }
    }
  }
  void on_tag(const HtmlToken::Tag& tag) {
    const std::string_view name = tag.name;
    if (name == "br") {
      trim_trailing_spaces();
      // Added without a check, so "<br><br>" leaves an empty line where block tags would not.
      out_.push_back('\n');
    } else if (name == "li" && !tag.is_end) {
      // The end tag falls through to the block list and just ends the line.
      ensure_new_line();
      out_ += "\u2022 ";
    } else if (name == "tr" && !tag.is_end) {
      ensure_new_line();
      cells_ = 0;
    } else if (name == "td" || name == "th") {
      if (tag.is_end) return;
      // Separates from the second cell of a row on, so two cells give "a", a tab and "b". Only
      // spaces are trimmed before it, so the tab next to an empty cell stays.
      if (cells_ > 0) {
        trim_trailing_spaces();
        out_.push_back('\t');
      }
      ++cells_;
    } else if (name == "pre") {
      if (tag.is_end) {
        // A stray end tag must not wrap the unsigned counter, which would leave the rest of the
        // text verbatim.
        if (pre_ > 0) --pre_;
      } else {
        ensure_new_line();
        ++pre_;
        return;
      }
      ensure_new_line();
    } else if (is_block_element(name)) {
      ensure_new_line();
    }
  }
  bool in_pre() const { return pre_ > 0; }

  // Lines without trailing white space, the whole trimmed.
  std::string finish() const {
    // The views point into out_, which stays unchanged while they are in use.
    std::vector<std::string_view> lines;
    std::string_view rest = out_;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined.push_back('\n');
      joined += trim_end(lines[i]);
    }
    return std::string(codec::trim_white_space(joined));
  }

 private:
  static std::string_view trim_end(std::string_view line) {
    // The line without White_Space at its end.
    const std::string_view trimmed = codec::trim_white_space(line);
    if (trimmed.empty()) return {};
    const std::size_t end = static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size();
    return line.substr(0, end);
  }

  std::string out_;
  std::size_t pre_ = 0;
  std::size_t cells_ = 0;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  TextBuilder builder;
  SkippedElements skipped;
  for (const auto& token : tokenize_html(html)) {
    if (skipped.drops(token)) continue;
    if (const auto* text = std::get_if<HtmlToken::Text>(&token.value)) {
      // Decoding after tokenizing keeps "&lt;b&gt;" as the visible text "<b>" instead of a tag.
      const std::string decoded = decode_html_entities(text->text);
      if (builder.in_pre()) {
        builder.append_verbatim(decoded);
      } else {
        builder.append_collapsed(decoded);
      }
    } else if (const auto* tag = std::get_if<HtmlToken::Tag>(&token.value)) {
      builder.on_tag(*tag);
    }
  }
  return builder.finish();
}

}  // namespace vhb::clipboard
