#pragma once
// The two interfaces through which records meet their forms. A record is
// described once (record.hpp); the generic code reads it from any ValueReader
// (CBOR bytes, JSON text, a parsed JSON tree) and writes it to any ValueWriter.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/error.hpp"

namespace vhb::codec {

enum class Format : std::uint8_t {
  cbor,        // CBOR bytes (RFC 8949)
  json,        // JSON text
  json_value,  // an already parsed JSON tree (keys sorted, the last duplicate kept)
};

enum class ItemKind : std::uint8_t {
  unsigned_int,
  negative_int,  // the value is -1 - `uint`
  floating,
  boolean,
  null,
  undefined,
  text,
  bytes,
  array,
  map,
};

// The head of one item. Strings come whole; `str` stays valid until the next
// call on the reader. Containers are followed by their entries.
struct Item {
  ItemKind kind = ItemKind::null;
  std::uint64_t uint = 0;
  double real = 0;
  bool boolean = false;
  std::string_view str;
  bool definite = true;               // strings and containers
  std::optional<std::uint64_t> size;  // entries of a definite container
};

// How an item shows in "invalid type" texts: `string "x"`, `integer `5``, `map` ...
std::string describe(const Item& item);
// The number of an integer item in decimal (negative ones with their sign).
std::string integer_text(const Item& item);

// What a reader expected where an item of the wrong kind stood. Each form
// words it its own way ("a string" in JSON, "string" in CBOR).
enum class Expect : std::uint8_t {
  boolean,
  integer,
  floating,
  string,
  bytes,
  sequence,
  map,
  record,
  enumeration,
  unit,
  key,
  character,
  path,
};

// An opaque place in the input, to read a part again (tagged unions).
struct Mark {
  std::size_t a = 0, b = 0, c = 0, d = 0;
};

class ValueReader {
 public:
  virtual ~ValueReader() = default;
  virtual Format format() const = 0;

  // The next item (tags in front of it skipped, bignums read as integers).
  virtual Result<Item> next() = 0;
  // Inside a container: whether another entry (for maps: a key) follows. At the
  // end it consumes the container's end, so it must be asked until false.
  virtual Result<bool> has_next() = 0;
  // Skips the next item whole, however deep it nests.
  virtual Result<void> skip() = 0;

  virtual Mark mark() const = 0;
  virtual void reset(const Mark& m) = 0;

  // "invalid type: <item>, expected <what>"; `detail` names the integer type or the record.
  virtual Error wrong_type(const Item& item, Expect what, std::string_view detail = {}) const;
  // The refusal of an enumeration given as neither a name nor another accepted form.
  virtual Error enum_wrong_kind(const Item& item) const { return wrong_type(item, Expect::enumeration); }
  // The refusal of a negative integer where an unsigned one of type `expected` is read.
  virtual Error negative_for_unsigned(const Item& item, std::string_view expected) const;
  // Longest key a record accepts (CBOR reads keys into a fixed scratch area).
  virtual std::size_t max_key_size() const { return SIZE_MAX; }
  // Parsed trees also give an enumeration described as numbered by its number.
  virtual bool enum_by_number() const { return false; }
  // JSON also gives an enumeration as an object whose one member is the name with null.
  virtual bool enum_as_object() const { return false; }
  // Whether such an object's member count is judged before its name and value
  // (a parsed tree knows it at once; text is read member by member).
  virtual bool enum_object_counted_first() const { return false; }
  // Whether a tagged record whose tag is not known may still carry field
  // values in its array form (they are skipped); else the tag must stand alone.
  virtual bool fallback_takes_values() const { return true; }
  // The refusal of such an object without a member (`empty`) or with a second one.
  virtual Error enum_object_not_single(bool empty) const {
    return Error::text(empty ? "expected value" : "expected `}`");
  }
  // Text appended to an error to say where reading stopped (" at line 3 column 7").
  virtual std::string where() const { return {}; }
};

// Who a written value is for. A few members are written differently for a
// local client or a log than for a file or another device.
enum class Audience : std::uint8_t {
  record,  // files and the wire: every member as held
  client,  // local API replies and pushes: secrets a client has no use for are blanked
  log,     // log lines: a path without a text form is written with replacement characters
};

// Writing fails only where a value has no form (a path that is not UTF-8);
// the first failure is kept and the caller drops what was written.
class ValueWriter {
 public:
  virtual ~ValueWriter() = default;
  virtual Format format() const = 0;
  virtual void uint(std::uint64_t v) = 0;
  virtual void sint(std::int64_t v) = 0;
  virtual void real(double v) = 0;
  virtual void boolean(bool v) = 0;
  virtual void null() = 0;
  virtual void text(std::string_view s) = 0;
  virtual void bytes(std::span<const std::uint8_t> b) = 0;
  virtual void begin_array(std::size_t n) = 0;
  virtual void end_array() = 0;
  virtual void begin_map(std::size_t n) = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_map() = 0;

  // Records the first writing failure; later ones are dropped.
  void fail(Error e) {
    if (!failed_) failed_ = std::move(e);
  }
  const std::optional<Error>& failure() const { return failed_; }

  Audience audience() const { return audience_; }
  void set_audience(Audience a) { audience_ = a; }

 private:
  std::optional<Error> failed_;
  Audience audience_ = Audience::record;
};

}  // namespace vhb::codec
