#include "codec/json_value.hpp"

#include <nlohmann/json.hpp>

namespace vhb::codec {

struct JsonValueReader::Frame {
  const nlohmann::json* node;
  nlohmann::json::const_iterator it;
  std::size_t index = 0;  // entries taken (for objects: values)
  bool at_value = false;  // an object's key was given, its value not yet
};

JsonValueReader::JsonValueReader(const nlohmann::json& root, JsonValueOptions options)
    : root_(root), options_(options) {}
JsonValueReader::~JsonValueReader() = default;

namespace {
Item item_of(const nlohmann::json& v) {
  Item item;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: item.kind = ItemKind::null; break;
    case nlohmann::json::value_t::boolean:
      item.kind = ItemKind::boolean;
      item.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      item.kind = ItemKind::unsigned_int;
      item.uint = v.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      item.kind = i < 0 ? ItemKind::negative_int : ItemKind::unsigned_int;
      item.uint = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) : static_cast<std::uint64_t>(i);
      break;
    }
    case nlohmann::json::value_t::number_float:
      item.kind = ItemKind::floating;
      item.real = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      item.kind = ItemKind::text;
      item.str = v.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::binary: {
      item.kind = ItemKind::bytes;
      const auto& b = v.get_binary();
      item.str = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case nlohmann::json::value_t::array:
      item.kind = ItemKind::array;
      item.size = v.size();
      break;
    case nlohmann::json::value_t::object:
      item.kind = ItemKind::map;
      item.size = v.size();
      break;
  }
  return item;
}
}  // namespace

Result<Item> JsonValueReader::next() {
  const nlohmann::json* v;
  if (frames_.empty()) {
    if (root_read_) return Error::text("unexpected end of input");
    root_read_ = true;
    v = &root_;
  } else {
    auto& top = frames_.back();
    if (top.it == top.node->end()) return Error::text("unexpected end of input");
    if (top.node->is_object() && !top.at_value) {
      top.at_value = true;
      Item key;
      key.kind = ItemKind::text;
      key.str = top.it.key();
      return key;
    }
    v = &*top.it;
    ++top.it;
    ++top.index;
    top.at_value = false;
  }
  Item item = item_of(*v);
  if (item.kind == ItemKind::map || item.kind == ItemKind::array) frames_.push_back({v, v->begin(), 0, false});
  return item;
}

Result<bool> JsonValueReader::has_next() {
  if (frames_.empty()) return false;
  auto& top = frames_.back();
  if (top.it != top.node->end()) return true;
  frames_.pop_back();
  return false;
}

Result<void> JsonValueReader::skip() {
  const std::size_t base = frames_.size();
  auto first = next();
  if (!first) return first.error();
  if (frames_.size() > base) frames_.pop_back();  // a tree needs no walk to skip
  return {};
}

// a: depth, b: entries taken in the innermost container, c: that container,
// d: bit 0 the root was read, bit 1 an object's key was given.
Mark JsonValueReader::mark() const {
  Mark m{frames_.size(), 0, 0, root_read_ ? 1U : 0U};
  if (!frames_.empty()) {
    const auto& top = frames_.back();
    m.b = top.index;
    m.c = reinterpret_cast<std::uintptr_t>(top.node);
    m.d |= top.at_value ? 2U : 0U;
  }
  return m;
}

// Reading only moves forward, through the marked container and what it
// holds; so the way back is to leave what was entered since and to step the
// marked container's iterator back. A container that was read to its end has
// been left: it is entered again from its end.
void JsonValueReader::reset(const Mark& m) {
  root_read_ = (m.d & 1U) != 0;
  if (m.a == 0) {
    frames_.clear();
    return;
  }
  const auto* node = reinterpret_cast<const nlohmann::json*>(m.c);
  if (frames_.size() > m.a) frames_.resize(m.a);
  if (frames_.size() < m.a || frames_.back().node != node) {
    if (frames_.size() == m.a) frames_.pop_back();
    frames_.push_back({node, node->end(), node->size(), false});
  }
  auto& top = frames_.back();
  for (; top.index > m.b; --top.index) --top.it;
  top.at_value = (m.d & 2U) != 0;
}

JsonValueWriter::JsonValueWriter(nlohmann::json& out) : out_(out) {}

nlohmann::json& JsonValueWriter::slot() {
  if (stack_.empty()) {
    root_written_ = true;
    return out_;
  }
  auto& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[key_];
}

void JsonValueWriter::uint(std::uint64_t v) { slot() = v; }
void JsonValueWriter::sint(std::int64_t v) { slot() = v; }
void JsonValueWriter::real(double v) { slot() = v; }
void JsonValueWriter::boolean(bool v) { slot() = v; }
void JsonValueWriter::null() { slot() = nullptr; }
void JsonValueWriter::text(std::string_view s) { slot() = std::string(s); }
void JsonValueWriter::bytes(std::span<const std::uint8_t> b) {
  auto& s = slot();
  s = nlohmann::json::array();
  for (auto x : b) s.push_back(x);
}
void JsonValueWriter::begin_array(std::size_t) {
  auto& s = slot();
  s = nlohmann::json::array();
  stack_.push_back(&s);
}
void JsonValueWriter::end_array() { stack_.pop_back(); }
void JsonValueWriter::begin_map(std::size_t) {
  auto& s = slot();
  s = nlohmann::json::object();
  stack_.push_back(&s);
}
void JsonValueWriter::key(std::string_view k) { key_ = std::string(k); }
void JsonValueWriter::end_map() { stack_.pop_back(); }
void JsonValueWriter::discard() {
  stack_.clear();
  out_ = nullptr;
}

}  // namespace vhb::codec
