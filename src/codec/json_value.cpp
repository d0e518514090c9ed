#include "codec/json_value.hpp"

#include <nlohmann/json.hpp>

namespace vhb::codec {

// A container being read, walked on its own iterators (the tree's generic
// iterators check the node's kind at every step). `index` counts the entries
// taken; for an object, an entry is taken with its value.
struct JsonValueReader::Frame {
  const nlohmann::json* node;
  const nlohmann::json::object_t* object = nullptr;  // or else an array
  const nlohmann::json::array_t* array = nullptr;
  nlohmann::json::object_t::const_iterator member{};
  std::size_t index = 0;
  bool at_value = false;  // an object's key was given, its value not yet

  static Frame enter(const nlohmann::json* node) {
    Frame f{node};
    if (node->is_object()) {
      f.object = node->get_ptr<const nlohmann::json::object_t*>();
      f.member = f.object->begin();
    } else {
      f.array = node->get_ptr<const nlohmann::json::array_t*>();
    }
    return f;
  }
  std::size_t size() const { return object ? object->size() : array->size(); }
  bool at_end() const { return index == size(); }
  // Back to the entry at position `to` (at or before the current one).
  void step_back_to(std::size_t to) {
    if (object) {
      for (; index > to; --index) --member;
    } else {
      index = to;
    }
  }
};

JsonValueReader::JsonValueReader(const nlohmann::json& root, JsonValueOptions options)
    : root_(root), options_(options) {}
JsonValueReader::~JsonValueReader() = default;

namespace {
Item item_of(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  Item item;
  switch (v.type()) {
    case T::null:
    case T::discarded: item.kind = ItemKind::null; break;
    case T::boolean:
      item.kind = ItemKind::boolean;
      item.boolean = *v.get_ptr<const bool*>();
      break;
    case T::number_unsigned:
      item.kind = ItemKind::unsigned_int;
      item.uint = *v.get_ptr<const std::uint64_t*>();
      break;
    case T::number_integer: {
      const auto i = *v.get_ptr<const std::int64_t*>();
      item.kind = i < 0 ? ItemKind::negative_int : ItemKind::unsigned_int;
      item.uint = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) : static_cast<std::uint64_t>(i);
      break;
    }
    case T::number_float:
      item.kind = ItemKind::floating;
      item.real = *v.get_ptr<const double*>();
      break;
    case T::string:
      item.kind = ItemKind::text;
      item.str = *v.get_ptr<const std::string*>();
      break;
    case T::binary: {
      item.kind = ItemKind::bytes;
      const auto& b = *v.get_ptr<const nlohmann::json::binary_t*>();
      item.str = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case T::array:
      item.kind = ItemKind::array;
      item.size = v.get_ptr<const nlohmann::json::array_t*>()->size();
      break;
    case T::object:
      item.kind = ItemKind::map;
      item.size = v.get_ptr<const nlohmann::json::object_t*>()->size();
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
    if (top.at_end()) return Error::text("unexpected end of input");
    if (top.object) {
      if (!top.at_value) {
        top.at_value = true;
        Item key;
        key.kind = ItemKind::text;
        key.str = top.member->first;
        return key;
      }
      v = &top.member->second;
      ++top.member;
      top.at_value = false;
    } else {
      v = &(*top.array)[top.index];
    }
    ++top.index;
  }
  Item item = item_of(*v);
  if (item.kind == ItemKind::map || item.kind == ItemKind::array) frames_.push_back(Frame::enter(v));
  return item;
}

Result<bool> JsonValueReader::has_next() {
  if (frames_.empty()) return false;
  if (!frames_.back().at_end()) return true;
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
// marked container back. A container that was read to its end has been
// left: it is entered again at its end.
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
    Frame f = Frame::enter(node);
    f.index = f.size();
    if (f.object) f.member = f.object->end();
    frames_.push_back(f);
  }
  auto& top = frames_.back();
  top.step_back_to(m.b);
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
