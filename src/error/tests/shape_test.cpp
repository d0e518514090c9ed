/*
 * Exercises Shape through error types made in three ways: StoreError by make() and with(),
 * ShelfError by keeping(), ReadError by the inherited constructor. The tests read back kind, text,
 * kept fields and equality, then format the values with fmt. A text is written by fmt in make()
 * but by fill() in the constructors, so both routes are tried with braces. Greeting and Light show
 * that formatting works without Shape, by a display() or by TextFormatter.
 */
#include "error/shape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vhb::error {
namespace {

// An error type as the libraries write one: kinds, a table, factories and
// one field of its own besides the text.
class StoreError : public Shape<StoreError> {
 public:
  enum class Kind : std::uint8_t { io, missing, full, braces };
  // Rows are found by kind, so their order matters only for the first: a default StoreError is
  // `missing`, although `io` has the enum value 0.
  static constexpr KindText<Kind> kTexts[] = {
      {Kind::missing, "no item {} in {{the store}}"},
      {Kind::io, "io: {}"},
      {Kind::full, "store is full ({} of {} items)"},
      {Kind::braces, "{{}} is no field"},
  };

  static StoreError io(const std::error_code& ec) { return make<Kind::io>(ec.message()).with(&StoreError::io_, ec); }
  static StoreError missing(std::string_view name) { return make<Kind::missing>(name); }
  static StoreError full(std::uint64_t held, std::uint64_t limit) { return make<Kind::full>(held, limit); }
  static StoreError braces() { return make<Kind::braces>(); }

  const std::error_code& io_error() const { return io_; }
  // Compares the Shape base (kind and text) and then io_. Without it the base's operator would
  // still accept two StoreErrors and leave io_ out.
  bool operator==(const StoreError&) const = default;

 private:
  std::error_code io_;
};

// An error type that wraps another behind a prefix, and keeps a text that
// callers read besides showing it.
class ShelfError : public Shape<ShelfError> {
 public:
  enum class Kind : std::uint8_t { store, label };
  static constexpr KindText<Kind> kTexts[] = {
      {Kind::store, "store: {}"},
      {Kind::label, "bad label {}"},
  };

  // keeping() writes the text from a const view of the value before it moves the value into the
  // field, so one argument serves both.
  static ShelfError store(StoreError error) { return keeping<Kind::store>(&ShelfError::store_, std::move(error)); }
  static ShelfError label(std::string text) { return keeping<Kind::label>(&ShelfError::label_, std::move(text)); }

  const StoreError& store_error() const { return store_; }
  const std::string& label_text() const { return label_; }
  bool operator==(const ShelfError&) const = default;

 private:
  StoreError store_;
  std::string label_;
};

// An error type made from a kind and its one text.
struct ReadError : Shape<ReadError> {
  enum class Kind : std::uint8_t { other, concealed, empty };
  static constexpr KindText<Kind> kTexts[] = {
      {Kind::other, "{}"},
      {Kind::concealed, "marked private ({}); not sent"},
      {Kind::empty, "nothing there"},
  };
  using Shape::Shape;
};

// A type that only has a text.
struct Greeting {
  std::string name;
  // Returning by value is enough for Displayed, which asks only that the result converts to a
  // string_view; the temporary lives until the format call ends.
  std::string display() const { return "hello " + name; }
};

// A type whose text a function gives.
enum class Light : std::uint8_t { red, green };
constexpr std::string_view light_name(Light light) { return light == Light::red ? "red" : "green"; }

}  // namespace
}  // namespace vhb::error

// A specialization of an fmt template cannot be declared inside vhb::error, so the namespaces
// close here and reopen below. It has to come before the first formatting of a Light.
template <>
struct fmt::formatter<vhb::error::Light> : vhb::error::TextFormatter<vhb::error::light_name> {};

namespace vhb::error {
namespace {

TEST(ErrorShapeTest, EachKindIsItsTextWithItsFields) {
  const auto no_space = std::make_error_code(std::errc::no_space_on_device);
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    std::string text;
  };
  // The io text is built from the code's own message because that wording differs between
  // platforms. "a{b}" shows that braces inside a field are copied, not read as a placeholder.
  const std::vector<Case> cases = {
      {StoreError::io(no_space), StoreError::Kind::io, "io: " + no_space.message()},
      {StoreError::missing("a{b}"), StoreError::Kind::missing, "no item a{b} in {the store}"},
      {StoreError::full(500, 500), StoreError::Kind::full, "store is full (500 of 500 items)"},
      {StoreError::braces(), StoreError::Kind::braces, "{} is no field"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  EXPECT_EQ(StoreError::io(no_space).io_error(), no_space);
}

TEST(ErrorShapeTest, AKeptFieldIsShownAndStaysWhole) {
  const auto inner = StoreError::full(3, 2);
  const auto wrapped = ShelfError::store(inner);
  EXPECT_EQ(wrapped.kind(), ShelfError::Kind::store);
  EXPECT_EQ(wrapped.display(), "store: store is full (3 of 2 items)");
  EXPECT_EQ(wrapped.store_error(), inner);
  EXPECT_NE(wrapped, ShelfError::store(StoreError::full(3, 4)));

  const std::string label(40, 'x');  // longer than a short string, so a move leaves it empty
  // Were the label moved into its field before the text was written, display() would end after
  // "bad label ".
  const auto bad = ShelfError::label(label);
  EXPECT_EQ(bad.display(), "bad label " + label);
  EXPECT_EQ(bad.label_text(), label);
}

TEST(ErrorShapeTest, ADefaultErrorIsTheFirstKindWithoutItsFields) {
  const StoreError error;
  EXPECT_EQ(error.kind(), StoreError::Kind::missing);
  // Here fill() puts an empty field in place of "{}", so the spaces on both sides of it remain,
  // while "{{" and "}}" still become single braces.
  EXPECT_EQ(error.display(), "no item  in {the store}");
}

TEST(ErrorShapeTest, AKindAndItsOneTextMakeAnError) {
  using K = ReadError::Kind;
  // fill() scans only the table's text, so the "{}" that arrives inside the field is left as it
  // is.
  EXPECT_EQ((ReadError{K::concealed, "a{}"}).display(), "marked private (a{}); not sent");
  EXPECT_EQ((ReadError{K::other, "gone"}).display(), "gone");
  EXPECT_EQ((ReadError{K::empty, "ignored"}).display(), "nothing there");
  // The text of `empty` has no "{}", so the field given is dropped and leaves no trace in the
  // comparison.
  EXPECT_EQ((ReadError{K::empty, "ignored"}), ReadError{K::empty});
  EXPECT_EQ(ReadError{}.display(), "");
  EXPECT_EQ((ReadError{K::concealed}).kind(), K::concealed);
}

TEST(ErrorShapeTest, ErrorsAreEqualInKindTextAndFields) {
  const auto no_space = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(StoreError::missing("a"), StoreError::missing("a"));
  EXPECT_NE(StoreError::missing("a"), StoreError::missing("b"));
  // Same number, but the generic category against the system one: even where both give the same
  // message, the stored io_ keeps the errors apart.
  EXPECT_NE(StoreError::io(no_space), StoreError::io(std::error_code(no_space.value(), std::system_category())));
}

TEST(ErrorShapeTest, AnythingWithATextIsFormattedAsIt) {
  // The text has 28 characters, so a width of 30 puts two spaces before it; below, 9 characters in
  // 11 leave two stars, and "red" in 7 gets two spaces on each side.
  EXPECT_EQ(fmt::format("[{:>30}]", StoreError::full(1, 2)), "[  store is full (1 of 2 items)]");
  EXPECT_EQ(fmt::format("[{:*<11}]", Greeting{"you"}), "[hello you**]");
  EXPECT_EQ(fmt::format("[{:^7}|{}]", Light::red, Light::green), "[  red  |green]");
}

}  // namespace
}  // namespace vhb::error
