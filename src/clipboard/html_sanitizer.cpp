/*
 * Rebuilds HTML from its tokens instead of editing the input, so what no branch writes is gone,
 * comments and declarations included. sanitize_clipboard_html passes each token through
 * SkippedElements, in order because that object remembers which element it is inside, then copies
 * text and hands tags to write_tag and write_attribute. Attribute values are judged in a
 * normalised form but written from their decoded form. make_html_content pairs the markup with
 * plain text, and sanitize_received_clipboard runs both steps on a received item.
 */
#include "clipboard/html_sanitizer.hpp"

#include <array>

#include "clipboard/clipboard_rules.hpp"
#include "clipboard/html_entities.hpp"
#include "clipboard/html_text.hpp"
#include "clipboard/html_tokenizer.hpp"
#include "codec/text.hpp"

namespace vhb::clipboard {

namespace {

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Matched by name alone, so start and end tags both go and no half of a pair is left behind.
constexpr std::array<std::string_view, 9> kTagDroppedContentKept = {"base",   "meta",   "link",   "form",    "input",
                                                                    "button", "select", "option", "textarea"};
constexpr std::array<std::string_view, 9> kUrlAttributes = {"src",    "href",   "action",     "poster",    "srcset",
                                                            "lowsrc", "dynsrc", "xlink:href", "background"};
constexpr std::array<std::string_view, 3> kScriptSchemes = {"javascript:", "vbscript:", "livescript:"};
constexpr std::array<std::string_view, 6> kImageDataPrefixes = {"data:image/png", "data:image/jpeg", "data:image/jpg",
                                                                "data:image/gif", "data:image/webp", "data:image/bmp"};
// Searched for anywhere in the value, since a style can hold several declarations; the link
// schemes above are compared with the start of a URL.
constexpr std::array<std::string_view, 5> kRefusedStyle = {"expression(", "javascript:", "vbscript:", "-moz-binding",
                                                           "behavior:"};

bool is_ascii_letter_or_slash(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/'; }

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

// Names are written out without escaping, so one holding "<" or a quote could change how the tag
// reads the next time. The "on" prefix covers event handlers without a list of them.
bool always_removed(std::string_view name) {
  return name.starts_with("on") || name == "formaction" || name.find_first_of("<\"'") != std::string_view::npos;
}

// The value as a browser would see the scheme: references decoded, controls
// and white space gone, letters lower-cased.
std::string normalised_url(std::string_view value) {
  // References must be decoded before characters are dropped: "java&#10;script:" first gains a
  // line feed, then loses it, and is recognised as "javascript:". The result serves for judging
  // and is not written out.
  std::string out;
  for (const char32_t cp : codec::decode_utf8(decode_html_entities(value))) {
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || codec::is_white_space(cp)) continue;
    codec::append_utf8(out, cp);
  }
  lower_ascii(out);
  return out;
}

bool url_attribute_kept(std::string_view element, std::string_view name, std::string_view value) {
  const std::string url = normalised_url(value);
  if (starts_with_any(url, kScriptSchemes)) return false;
  // A data URL survives in one place, the src of an img with a listed image type. The same URL in
  // an href is dropped.
  if (url.starts_with("data:") && !(element == "img" && name == "src" && starts_with_any(url, kImageDataPrefixes))) {
    return false;
  }
  // A srcset lists several candidates, so a refused scheme may stand after the first one and the
  // test for a prefix would miss it.
  if (name == "srcset" && (url.find("javascript:") != std::string::npos || url.find("vbscript:") != std::string::npos ||
                           url.find("data:") != std::string::npos)) {
    return false;
  }
  return true;
}

bool style_kept(std::string_view value) {
  std::string style = decode_html_entities(value);
  lower_ascii(style);
  for (auto refused : kRefusedStyle) {
    if (style.find(refused) != std::string::npos) return false;
  }
  return true;
}

// Expects decoded text; given raw "&amp;" it would write "&amp;amp;".
void write_escaped(std::string& out, std::string_view decoded) {
  for (const char c : decoded) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

void write_attribute(std::string& out, std::string_view element, const HtmlAttribute& attribute) {
  if (always_removed(attribute.name)) return;
  // With no value there is no URL or style to judge, so the bare name is written before those
  // checks.
  if (!attribute.value) {
    out.push_back(' ');
    out += attribute.name;
    return;
  }
  const std::string_view value = *attribute.value;
  if (is_one_of(attribute.name, kUrlAttributes) && !url_attribute_kept(element, attribute.name, value)) return;
  if (attribute.name == "style" && !style_kept(value)) return;
  out.push_back(' ');
  out += attribute.name;
  out += "=\"";
  // Decoding and then escaping gives one spelling for each value, so a second pass yields the same
  // bytes: "a&b" and "a&amp;b" both end as "a&amp;b".
  write_escaped(out, decode_html_entities(value));
  out.push_back('"');
}

void write_tag(std::string& out, const HtmlToken::Tag& tag) {
  if (tag.is_end) {
    out += "</";
    out += tag.name;
    out.push_back('>');
    return;
  }
  out.push_back('<');
  out += tag.name;
  for (const auto& attribute : tag.attributes) write_attribute(out, tag.name, attribute);
  if (tag.self_closing) out += " /";
  out.push_back('>');
}

}  // namespace

std::string sanitize_clipboard_html(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  SkippedElements skipped;
  for (const auto& token : tokenize_html(html)) {
    if (skipped.drops(token)) continue;
    // The text is still in its raw, escaped form, so it is copied without decoding; decoding here
    // could turn "&lt;b>" into a live tag.
    if (const auto* text = std::get_if<HtmlToken::Text>(&token.value)) {
      // Only an unterminated tag at the end of the input starts so.
      const std::string_view t = text->text;
      if (t.size() >= 2 && t[0] == '<' && is_ascii_letter_or_slash(t[1])) continue;
      // A "<" that ends a text run must stay text when what follows it is
      // dropped: "<<!>script>" would otherwise come out as a live tag.
      if (t.ends_with('<')) {
        out += t.substr(0, t.size() - 1);
        out += "&lt;";
      } else {
        out += t;
      }
    } else if (const auto* tag = std::get_if<HtmlToken::Tag>(&token.value)) {
      // An empty name comes from markup such as "</>".
      if (tag->name.empty() || is_one_of(tag->name, kTagDroppedContentKept)) continue;
      write_tag(out, *tag);
    }
  }
  return out;
}

ClipboardContent make_html_content(std::string html, std::optional<std::string> text) {
  std::string plain;
  if (text && !codec::trim_white_space(*text).empty()) {
    plain = std::move(*text);
  } else {
    // Must run before html is moved into the result below.
    plain = html_to_text(html);
  }
  // The limit applies to the plain text alone; the markup is not cut here.
  if (plain.size() > kMaxClipboardTextBytes) plain.resize(codec::utf8_prefix(plain, kMaxClipboardTextBytes).size());
  return {ClipboardContent::Html{std::move(html), std::move(plain)}};
}

ClipboardContent sanitize_received_clipboard(ClipboardContent content) {
  auto* html = std::get_if<ClipboardContent::Html>(&content.value);
  if (html == nullptr) return content;
  // Sanitising comes first, so plain text derived from the markup is taken from the cleaned
  // version.
  return make_html_content(sanitize_clipboard_html(html->html), std::move(html->text));
}

}  // namespace vhb::clipboard
