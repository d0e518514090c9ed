#pragma once
// The one shape of every error type: a kind, the fields that go with it, and
// the line that display() gives people and logs. An error type derives from
// error::Shape<itself>, names its kinds (a nested `enum class Kind` of one
// byte) and gives each kind its text in a table, `kTexts`, whose "{}" stand
// for the kind's fields in order. A factory makes the error of one kind from
// those fields:
//
//   DropError DropError::invalid(std::string_view text) { return make<Kind::invalid>(text); }
//
// The text is checked against the fields where the factory is compiled, and
// it is written once, when the error is made: display() is a lookup, and an
// error that wraps another keeps the inner text as the inner error had it.
// Fields that callers read besides the text are members of the error type,
// set by the factory with with(), or with keeping() where the field is what
// the text shows (a wrapped error, a text). A type whose kinds take at most
// one text each may instead be made from a kind and that text
// (`using Shape::Shape;`).
// A default error is of the table's first kind, its fields left empty.
// Anything with a display() is formatted as that text.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vhb::error {

// One row of an error type's table: a kind and its text.
template <class Kind>
struct KindText {
  Kind kind;
  std::string_view text;
};

template <class Error>
class Shape {
 public:
  Shape() : Shape(Error::kTexts[0].kind) {}
  // Of `kind`, with `field` in the place of its text's "{}" if it has one.
  template <class Kind>
    requires std::is_same_v<Kind, typename Error::Kind>
  Shape(Kind kind, std::string_view field = {})
      : kind_(static_cast<unsigned char>(kind)), text_(fill(text_of(kind), field)) {}

  auto kind() const { return static_cast<typename Error::Kind>(kind_); }
  const std::string& display() const { return text_; }

  bool operator==(const Shape&) const = default;

 protected:
  // The error of kind K: its text with `fields` in the places of its "{}",
  // checked against them when the factory is compiled.
  template <auto K, class... Fields>
  static Error make(Fields&&... fields) {
    static_assert(sizeof(K) == 1, "an error's kinds fit in one byte");
    static_assert(rows_of(K) == 1, "each kind made has one row in the error's table");
    constexpr std::string_view text = text_of(K);
    Error e;
    Shape& shape = e;
    shape.kind_ = static_cast<unsigned char>(K);
    shape.text_ = fmt::format(fmt::format_string<Fields...>(text), std::forward<Fields>(fields)...);
    return e;
  }

  // The error of kind K that shows `value` in its text and keeps it in
  // `field` for callers to read: an error wrapped behind a prefix (shown as
  // its own text), or a text that callers read as well.
  //   return keeping<Kind::Session>(&TransferError::session_, std::move(error));
  template <auto K, class Field, class Value>
  static Error keeping(Field Error::*field, Value&& value) {
    return make<K>(std::as_const(value)).with(field, std::forward<Value>(value));
  }

  // The error with one of its own fields set, for a factory to return:
  //   return make<Kind::io>(ec.message()).with(&TeamError::io_, ec);
  template <class Field, class Value>
  Error with(Field Error::*field, Value&& value) && {
    Error& e = static_cast<Error&>(*this);
    e.*field = std::forward<Value>(value);
    return std::move(e);
  }

 private:
  static constexpr int rows_of(auto kind) {
    int rows = 0;
    for (const auto& row : Error::kTexts) rows += row.kind == kind ? 1 : 0;
    return rows;
  }
  static constexpr std::string_view text_of(auto kind) {
    for (const auto& row : Error::kTexts) {
      if (row.kind == kind) return row.text;
    }
    return {};
  }
  // The text with `field` for its first "{}" and nothing for any other;
  // "{{" and "}}" are braces.
  static std::string fill(std::string_view text, std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool doubled = i + 1 < text.size() && text[i + 1] == text[i];
      if (text[i] == '{' && !doubled) {
        out += field;
        field = {};
        i = text.find('}', i);
        if (i == std::string_view::npos) break;
        continue;
      }
      if ((text[i] == '{' || text[i] == '}') && doubled) ++i;
      out += text[i];
    }
    return out;
  }

  unsigned char kind_;
  std::string text_;
};

// What has a display() text.
template <class T>
concept Displayed = requires(const T& value) { std::string_view(value.display()); };

// The formatter of a type that cannot have a display() (an enum) or names its
// text otherwise: the text is what `Text` gives for the value.
//   template <> struct fmt::formatter<Kind> : vhb::error::TextFormatter<kind_name> {};
template <auto Text>
struct TextFormatter : fmt::formatter<std::string_view> {
  template <class T>
  auto format(const T& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(Text(value), ctx);
  }
};

}  // namespace vhb::error

// An error, or anything else with a display(), is formatted as its text; a
// width or fill given applies to that text.
template <vhb::error::Displayed T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.display(), ctx);
  }
};
