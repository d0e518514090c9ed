#pragma once
// A small HTML tokenizer: tags, comments and declarations recognised on the
// fly, no tree. Malformed markup degrades to text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vhb::clipboard {

struct HtmlAttribute {
  std::string name;                  // ASCII letters lower-cased, never empty
  std::optional<std::string> value;  // raw: quotes removed, references not decoded
  bool operator==(const HtmlAttribute&) const = default;
};

struct HtmlToken {
  // A run of input between tags, verbatim.
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // A comment, declaration or processing instruction.
  struct Other {
    bool operator==(const Other&) const = default;
  };
  struct Tag {
    std::string name;  // ASCII letters lower-cased; may be empty
    std::vector<HtmlAttribute> attributes;
    bool is_end = false;        // written as "</name"
    bool self_closing = false;  // ended with "/>"
    bool operator==(const Tag&) const = default;
  };

  std::variant<Text, Other, Tag> value;
  bool operator==(const HtmlToken&) const = default;
};

// Elements that disappear together with everything inside them (script,
// style, embedded documents and the like).
bool is_skipped_with_content(std::string_view name);

// Drops elements of the skipped-with-content list with everything inside
// them; nested start tags of the same name are counted, so an element that is
// never closed removes the rest of the input.
class SkippedElements {
 public:
  // True when the token is to be dropped: inside a skipped element, or a tag
  // of the list itself (a start tag that is not self-closing starts skipping).
  bool drops(const HtmlToken& token);

 private:
  std::optional<std::string> skipping_;
  std::size_t depth_ = 0;
};

// Never fails. Input that ends inside a tag becomes one Text token from that
// tag's "<" to the end.
std::vector<HtmlToken> tokenize_html(std::string_view html);

}  // namespace vhb::clipboard
