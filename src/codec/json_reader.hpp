#pragma once
// A JSON text reader. The text is parsed once into a flat list of tokens
// (through nlohmann-json's SAX interface, which keeps repeated keys visible),
// then read as items. Errors carry the place where reading stopped:
// " at line L column C".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

struct JsonLimits {
  // Objects and arrays that records read into, the top level counting as one.
  // Skipped values do not count.
  std::size_t max_depth = 128;
  // The text holds secret material: every copy of its strings that the
  // reader makes is overwritten with zeros before it is released.
  bool wipe_strings = false;
};

class JsonReader final : public ValueReader {
 public:
  // Parses the whole text; a syntax error is reported by the first next().
  explicit JsonReader(std::string_view text, JsonLimits limits = {});
  ~JsonReader() override;
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  Format format() const override { return Format::json; }
  Result<Item> next() override;
  Result<bool> has_next() override;
  Result<void> skip() override;
  Mark mark() const override;
  void reset(const Mark& m) override;
  bool enum_as_object() const override { return true; }
  // A number, array, boolean or null where an enumeration belongs is broken syntax here.
  Error enum_wrong_kind(const Item&) const override { return Error::text("expected value"); }
  std::string where() const override;

  // " at line L column C" for a byte offset into the text.
  std::string where_at(std::size_t offset) const;

  struct Token {
    ItemKind kind;
    bool end = false;  // closes an object or array
    bool key = false;
    std::uint64_t uint = 0;
    double real = 0;
    bool boolean = false;
    std::string str;
    std::size_t close = 0;   // for an opening token: the index of its closing token
    std::size_t offset = 0;  // byte offset just after the token
    std::uint64_t size = 0;  // members or elements of a container
  };

 private:
  std::string_view text_;
  JsonLimits limits_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t last_offset_ = 0;
  bool failed_ = false;
  Error syntax_error_;
  std::size_t syntax_offset_ = 0;
};

}  // namespace vhb::codec
