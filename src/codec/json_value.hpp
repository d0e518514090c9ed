#pragma once
// Records read from and written to a parsed JSON tree (nlohmann::json). Its
// objects keep their members sorted by key and a repeated key keeps its last
// value, so a tree reads leniently where JSON text reads strictly.
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

class JsonValueReader final : public ValueReader {
 public:
  explicit JsonValueReader(const nlohmann::json& root);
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

 private:
  struct Frame;
  const nlohmann::json& root_;
  bool root_read_ = false;
  std::vector<Frame> frames_;
  mutable std::vector<std::pair<bool, std::vector<Frame>>> saved_;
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

 private:
  nlohmann::json& slot();
  nlohmann::json& out_;
  bool root_written_ = false;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

}  // namespace vhb::codec
