#pragma once
// Records read from and written to a parsed JSON tree (nlohmann::json). Its
// objects keep their members sorted by key and a repeated key keeps its last
// value, so a tree reads leniently where JSON text reads strictly.
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

struct JsonValueOptions {
  // A tagged record whose tag is not known may still carry values in its array form.
  bool fallback_takes_values = true;
};

// Marks cost nothing to keep: one is the depth, the position in the innermost
// container and that container, so that reading 600,000 optional members
// holds no copy of the reader's state per member.
class JsonValueReader final : public ValueReader {
 public:
  explicit JsonValueReader(const nlohmann::json& root, JsonValueOptions options = {});
  ~JsonValueReader() override;

  Format format() const override { return Format::json_value; }
  Result<Item> next() override;
  Result<bool> has_next() override;
  Result<void> skip() override;
  Mark mark() const override;
  void reset(const Mark& m) override;
  bool enum_by_number() const override { return true; }
  bool enum_as_object() const override { return true; }
  Error enum_wrong_kind(const Item& item) const override { return invalid_type(describe(item), "string or map"); }
  Error enum_object_not_single(bool) const override { return invalid_value("map", "map with a single key"); }
  bool enum_object_counted_first() const override { return true; }
  bool fallback_takes_values() const override { return options_.fallback_takes_values; }

 private:
  struct Frame;
  const nlohmann::json& root_;
  JsonValueOptions options_;
  bool root_read_ = false;
  std::vector<Frame> frames_;
};

class JsonValueWriter final : public ValueWriter {
 public:
  explicit JsonValueWriter(nlohmann::json& out);
  Format format() const override { return Format::json_value; }
  void uint(std::uint64_t v) override;
  void sint(std::int64_t v) override;
  void real(double v) override;
  void boolean(bool v) override;
  void null() override;
  void text(std::string_view s) override;
  void bytes(std::span<const std::uint8_t> b) override;
  void begin_array(std::size_t n) override;
  void end_array() override;
  void begin_map(std::size_t n) override;
  void key(std::string_view k) override;
  void end_map() override;
  // Drops what was written: the output becomes null.
  void discard();

 private:
  nlohmann::json& slot();
  nlohmann::json& out_;
  bool root_written_ = false;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

}  // namespace vhb::codec
