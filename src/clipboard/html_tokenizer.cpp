/*
 * Splits HTML into text, tags and other markup in one pass from left to right. tokenize_html
 * gathers plain bytes until "<" is followed by something that can open markup, stores the pending
 * run, then skips a comment or declaration or lets read_tag parse the tag. Tokens own copies of
 * their strings and do not depend on the input buffer. SkippedElements is a filter for callers,
 * who must pass it every token in order, since it carries its state from one to the next.
 */
#include "clipboard/html_tokenizer.hpp"

#include <cstddef>

namespace vhb::clipboard {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Reads the tag that starts at `start` (the "<"). Gives the position after its
// ">", or none when the input ends inside the tag.
std::optional<std::size_t> read_tag(std::string_view in, std::size_t start, HtmlToken::Tag& tag) {
  std::size_t i = start + 1;
  if (i < in.size() && in[i] == '/') {
    tag.is_end = true;
    ++i;
  }
  const std::size_t name_start = i;
  while (i < in.size() && !is_tag_space(in[i]) && in[i] != '/' && in[i] != '>') ++i;
  // The tag may be partly filled when the input ends; the caller discards it and keeps the raw
  // text instead.
  if (i >= in.size()) return std::nullopt;
  tag.name = lowered(in.substr(name_start, i - name_start));

  while (true) {
    while (i < in.size() && is_tag_space(in[i])) ++i;
    if (i >= in.size()) return std::nullopt;
    if (in[i] == '>') return i + 1;
    if (in[i] == '/') {
      if (i + 1 < in.size() && in[i + 1] == '>') {
        tag.self_closing = true;
        return i + 2;
      }
      // A slash not followed by ">" merely separates, so "<a/b>" is the tag a with an attribute b.
      ++i;
      continue;
    }
    const std::size_t attr_start = i;
    while (i < in.size() && !is_tag_space(in[i]) && in[i] != '/' && in[i] != '=' && in[i] != '>') ++i;
    if (i >= in.size()) return std::nullopt;
    HtmlAttribute attribute{lowered(in.substr(attr_start, i - attr_start)), std::nullopt};
    // Looks past white space for "=", so "a = b" is one attribute with a value. If there is none,
    // the next attribute starts at this position.
    std::size_t after_name = i;
    while (after_name < in.size() && is_tag_space(in[after_name])) ++after_name;
    if (after_name >= in.size()) return std::nullopt;
    if (in[after_name] == '=') {
      i = after_name + 1;
      while (i < in.size() && is_tag_space(in[i])) ++i;
      if (i >= in.size()) return std::nullopt;
      if (in[i] == '"' || in[i] == '\'') {
        const char quote = in[i];
        // A quoted value may contain ">" without ending the tag. A missing closing quote therefore
        // makes the rest of the input text.
        const std::size_t close = in.find(quote, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        attribute.value = std::string(in.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // A slash belongs to an unquoted value: "<a href=x/>" has the value "x/" and is not
        // self-closing.
        const std::size_t value_start = i;
        while (i < in.size() && !is_tag_space(in[i]) && in[i] != '>') ++i;
        if (i >= in.size()) return std::nullopt;
        attribute.value = std::string(in.substr(value_start, i - value_start));
      }
    } else {
      i = after_name;
    }
    // The name is empty when "=" comes first, as in "<a =x>"; its value has been consumed, so the
    // scan still moves on.
    if (!attribute.name.empty()) tag.attributes.push_back(std::move(attribute));
  }
}

}  // namespace

// Compares exactly, so the name must already be in lower case, as Tag names are.
bool is_skipped_with_content(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"script",   "style",  "head",  "title",  "noscript",
                                                  "template", "svg",    "math",  "iframe", "frame",
                                                  "frameset", "object", "embed", "applet"};
  for (auto skipped : kSkipped)
    if (skipped == name) return true;
  return false;
}

std::vector<HtmlToken> tokenize_html(std::string_view in) {
  std::vector<HtmlToken> tokens;
  std::string text;
  auto flush_text = [&] {
    if (!text.empty()) tokens.push_back(HtmlToken{HtmlToken::Text{std::move(text)}});
    // A moved-from string has an unspecified value, so it is cleared before the next run is
    // collected.
    text.clear();
  };

  std::size_t i = 0;
  while (i < in.size()) {
    // A "<" before a space or digit, or at the very end, is ordinary text, as in "a < b".
    const bool markup = in[i] == '<' && i + 1 < in.size() &&
                        (is_ascii_letter(in[i + 1]) || in[i + 1] == '!' || in[i + 1] == '/' || in[i + 1] == '?');
    if (!markup) {
      text.push_back(in[i]);
      ++i;
      continue;
    }
    flush_text();
    if (in.substr(i, 4) == "<!--") {
      const std::size_t end = in.find("-->", i + 4);
      // An unclosed comment takes the rest of the input with it, while an unclosed tag is kept as
      // text.
      i = end == std::string_view::npos ? in.size() : end + 3;
      tokens.push_back(HtmlToken{HtmlToken::Other{}});
      continue;
    }
    if (in[i + 1] == '!' || in[i + 1] == '?') {
      const std::size_t end = in.find('>', i + 2);
      i = end == std::string_view::npos ? in.size() : end + 1;
      tokens.push_back(HtmlToken{HtmlToken::Other{}});
      continue;
    }
    HtmlToken::Tag tag;
    const auto after = read_tag(in, i, tag);
    if (!after) {
      // The pending text was stored before the tag was tried, so order is kept and returning here
      // loses nothing.
      tokens.push_back(HtmlToken{HtmlToken::Text{std::string(in.substr(i))}});
      return tokens;
    }
    tokens.push_back(HtmlToken{std::move(tag)});
    i = *after;
  }
  flush_text();
  return tokens;
}

bool SkippedElements::drops(const HtmlToken& token) {
  const auto* tag = std::get_if<HtmlToken::Tag>(&token.value);
  if (skipping_) {
    // Tags of other names are dropped without touching the depth, so an unclosed or stray tag
    // inside cannot end the skipping.
    if (tag == nullptr || tag->self_closing || tag->name != *skipping_) return true;
    if (!tag->is_end) {
      ++depth_;
    } else if (--depth_ == 0) {
      skipping_.reset();
    }
    return true;
  }
  if (tag == nullptr || !is_skipped_with_content(tag->name)) return false;
  // A stray end tag or a self-closing one is dropped by itself, and what follows it stays.
  if (!tag->is_end && !tag->self_closing) {
    skipping_ = tag->name;
    depth_ = 1;
  }
  return true;
}

}  // namespace vhb::clipboard
