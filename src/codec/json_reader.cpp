#include "codec/json_reader.hpp"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

namespace vhb::codec {

namespace {

// Tells the SAX handler how far the parser has read.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  const char** cursor = nullptr;
  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p == o.p; }
};

// Zeroes memory in a way the compiler may not drop as a dead store.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
  s.clear();
}

class Tokenizer final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Tokenizer(std::vector<JsonReader::Token>& out, const char* begin, const char** cursor, bool wipe_strings)
      : out_(out), begin_(begin), cursor_(cursor), wipe_strings_(wipe_strings) {}

  bool null() override {
    add(ItemKind::null);
    return true;
  }
  bool boolean(bool v) override {
    add(ItemKind::boolean).boolean = v;
    return true;
  }
  bool number_integer(std::int64_t v) override {
    if (v >= 0) {
      number(ItemKind::unsigned_int).uint = static_cast<std::uint64_t>(v);
    } else {
      number(ItemKind::negative_int).uint = static_cast<std::uint64_t>(-(v + 1));
    }
    return true;
  }
  bool number_unsigned(std::uint64_t v) override {
    number(ItemKind::unsigned_int).uint = v;
    return true;
  }
  bool number_float(double v, const std::string&) override {
    number(ItemKind::floating).real = v;
    return true;
  }
  bool string(std::string& s) override {
    take(add(ItemKind::text).str, s);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(ItemKind::map); }
  bool key(std::string& s) override {
    auto& t = add(ItemKind::text);
    t.key = true;
    take(t.str, s);
    ++out_[open_.back()].size;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ItemKind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) override {
    error_offset = position == 0 ? 0 : position - 1;
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
    std::string what = e.what();
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    error = Error::text(std::move(what));
    return false;
  }

  Error error;
  std::size_t error_offset = 0;

 private:
  // `s` is the parser's own buffer. Moving it out would make the parser grow
  // a fresh one for the next string, leaving released copies behind; when
  // strings are secret it is copied and zeroed in place instead.
  void take(std::string& to, std::string& s) {
    if (!wipe_strings_) {
      to = std::move(s);
      return;
    }
    to.assign(s);
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  // A number ends with a digit; the parser has read one character past it
  // unless the text ended there.
  JsonReader::Token& number(ItemKind kind) {
    auto& t = add(kind);
    if (t.offset > 0 && (begin_[t.offset - 1] < '0' || begin_[t.offset - 1] > '9')) --t.offset;
    return t;
  }
  JsonReader::Token& add(ItemKind kind) {
    // A value inside an array counts as one element.
    if (!open_.empty() && out_[open_.back()].kind == ItemKind::array) ++out_[open_.back()].size;
    auto& t = out_.emplace_back();
    t.kind = kind;
    t.offset = static_cast<std::size_t>(*cursor_ - begin_);
    return t;
  }
  bool open(ItemKind kind) {  // NOLINT
    add(kind);
    open_.push_back(out_.size() - 1);
    return true;
  }
  bool close() {
    auto& t = out_.emplace_back();
    t.kind = out_[open_.back()].kind;
    t.end = true;
    t.offset = static_cast<std::size_t>(*cursor_ - begin_);
    out_[open_.back()].close = out_.size() - 1;
    open_.pop_back();
    return true;
  }
  std::vector<JsonReader::Token>& out_;
  const char* begin_;
  const char** cursor_;
  bool wipe_strings_;
  std::vector<std::size_t> open_;
};

}  // namespace

JsonReader::JsonReader(std::string_view text, JsonLimits limits) : text_(text), limits_(limits) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    // A byte-order mark is not JSON whitespace.
    failed_ = true;
    syntax_error_ = Error::text("expected value");
    syntax_offset_ = 1;
    return;
  }
  const char* cursor = text.data();
  TrackingIterator first{text.data(), &cursor}, last{text.data() + text.size(), &cursor};
  Tokenizer sax(tokens_, text.data(), &cursor, limits.wipe_strings);
  // The first value alone, so that content after it is named for what it is.
  if (!nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, /*strict=*/false)) {
    failed_ = true;
    syntax_error_ = sax.error;
    syntax_offset_ = sax.error_offset;
    return;
  }
  const std::size_t end = tokens_.empty() ? 0 : tokens_.back().offset;
  const std::size_t rest = text.find_first_not_of(" \t\n\r", end);
  if (rest != std::string_view::npos) {
    failed_ = true;
    syntax_error_ = Error::text("trailing characters");
    syntax_offset_ = rest + 1;  // the column of the first character after the value
  }
}

JsonReader::~JsonReader() {
  if (!limits_.wipe_strings) return;
  for (auto& t : tokens_) wipe(t.str);
}

std::string JsonReader::where_at(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The column of the last character read, counting from 1 (0 before the first).
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

std::string JsonReader::where() const { return where_at(failed_ ? syntax_offset_ : last_offset_); }

Result<Item> JsonReader::next() {
  if (failed_) return syntax_error_;
  if (pos_ >= tokens_.size() || tokens_[pos_].end) return Error::text("unexpected end of input");
  const Token& t = tokens_[pos_++];
  last_offset_ = t.offset;
  Item item;
  item.kind = t.kind;
  item.uint = t.uint;
  item.real = t.real;
  item.boolean = t.boolean;
  item.str = t.str;
  if (t.kind == ItemKind::map || t.kind == ItemKind::array) {
    if (depth_ + 1 > limits_.max_depth) return Error::text("recursion limit exceeded");
    ++depth_;
    item.size = t.size;
  }
  return item;
}

Result<bool> JsonReader::has_next() {
  if (failed_) return syntax_error_;
  if (pos_ >= tokens_.size()) return false;
  if (tokens_[pos_].end) {
    last_offset_ = tokens_[pos_].offset;
    ++pos_;
    if (depth_ > 0) --depth_;
    return false;
  }
  return true;
}

Result<void> JsonReader::skip() {
  if (failed_) return syntax_error_;
  if (pos_ >= tokens_.size() || tokens_[pos_].end) return Error::text("unexpected end of input");
  const Token& t = tokens_[pos_];
  pos_ = (t.kind == ItemKind::map || t.kind == ItemKind::array) ? t.close + 1 : pos_ + 1;
  last_offset_ = tokens_[pos_ - 1].offset;
  return {};
}

Mark JsonReader::mark() const { return {pos_, depth_, last_offset_}; }

void JsonReader::reset(const Mark& m) {
  pos_ = m.a;
  depth_ = m.b;
  last_offset_ = m.c;
}

}  // namespace vhb::codec
