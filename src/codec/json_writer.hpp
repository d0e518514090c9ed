#pragma once
// JSON text: compact, or pretty with two spaces per level (an empty object or
// array stays "{}" / "[]"), strings escaped only where JSON requires it.
#include <string>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

class JsonWriter final : public ValueWriter {
 public:
  explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  Format format() const override { return Format::json; }
  void uint(std::uint64_t v) override;
  void sint(std::int64_t v) override;
  void real(double v) override;
  void boolean(bool v) override;
  void null() override;
  void text(std::string_view s) override;
  void bytes(std::span<const std::uint8_t> b) override;  // an array of numbers
  void begin_array(std::size_t n) override;
  void end_array() override;
  void begin_map(std::size_t n) override;
  void key(std::string_view k) override;
  void end_map() override;

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline();
  struct Level {
    bool empty = true;
  };
  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> levels_;
};

// Appends `s` as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);

}  // namespace vhb::codec
