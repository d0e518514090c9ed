// Our CBOR against an independent implementation (Debian's python3-cbor2):
// what we write, cbor2 reads as the same values and writes back byte for byte
// (so our heads are the shortest and our lengths definite); what cbor2 and a
// deliberately unusual writer produce, we read as the same records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <bit>
#include <cmath>
#include <random>
#include <sstream>

#include "codec/api.hpp"
#include "testing/process.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

namespace vhb::codec::interop {

// Generator::weather() casts a number from 0 to 4 to this type, so the values have to stay
// contiguous from zero. A new enumerator needs an entry in codec_enum and a wider draw there.
enum class Weather : std::uint8_t { sunny, cloudy, light_rain, snow, fog };
constexpr auto codec_enum(tag<Weather>) {
  return enumeration<Weather>("Weather", variant(Weather::sunny, "sunny", "Sunny"),
                              variant(Weather::cloudy, "cloudy", "Cloudy"),
                              variant(Weather::light_rain, "light_rain", "LightRain"),
                              variant(Weather::snow, "snow", "Snow"), variant(Weather::fog, "fog", "Fog"));
}

// Equality is defaulted because Sample's own comparison needs it for the readings in its vector,
// map and optional.
struct Reading {
  std::string station;
  // When empty this is expected on the wire as a null under its key, not as a missing key;
  // reading_view builds the same form.
  std::optional<std::int32_t> celsius;
  bool calibrated = false;
  bool operator==(const Reading&) const = default;
};
constexpr auto codec_record(tag<Reading>) {
  return record<Reading>("Reading", field("station", &Reading::station), field("celsius", &Reading::celsius),
                         field("calibrated", &Reading::calibrated));
}

// One record brings together the shapes the codec has to carry: each integer width in both signs,
// text, bytes, an enum as value and as map key, nested records, and optionals written in two ways.
// A new member also needs a line in codec_record, Generator::sample() and sample_view().
struct Sample {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::string text;
  // Expected as a CBOR byte string, unlike the rows of grid, which are arrays of numbers.
  std::vector<std::uint8_t> blob;
  Weather weather = Weather::sunny;
  std::optional<Weather> forecast;
  std::optional<std::string> note;
  std::optional<std::uint64_t> seen;
  std::vector<Reading> readings;
  std::map<std::string, Reading> by_station;
  std::map<Weather, std::vector<std::int64_t>> history;
  std::vector<std::vector<std::uint16_t>> grid;
  std::optional<Reading> latest;
  // A nonzero initializer lets a comparison tell a kept default from a member that was set to
  // zero.
  std::uint32_t retries = 3;
  bool operator==(const Sample&) const = default;
};
// An empty note loses its key altogether, while forecast, seen and latest keep theirs with a null.
// sample_view has to follow the same split.
constexpr auto codec_record(tag<Sample>) {
  return record<Sample>("Sample", field("u8", &Sample::u8), field("u16", &Sample::u16), field("u32", &Sample::u32),
                        field("u64", &Sample::u64), field("i8", &Sample::i8), field("i16", &Sample::i16),
                        field("i32", &Sample::i32), field("i64", &Sample::i64), field("text", &Sample::text),
                        field("blob", &Sample::blob), field("weather", &Sample::weather),
                        field("forecast", &Sample::forecast), field("note", &Sample::note, {.omit_if_none = true}),
                        field("seen", &Sample::seen), field("readings", &Sample::readings),
                        field("by_station", &Sample::by_station), field("history", &Sample::history),
                        field("grid", &Sample::grid), field("latest", &Sample::latest),
                        field("retries", &Sample::retries, {.default_if_missing = true}));
}

namespace {

// Returns the peer's output split into lines. The number of lines is not checked here, so callers
// assert it before they index by record.
std::vector<std::string> run_peer(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv = {testing::kSystemPython,
                                   testing::source_file("src/codec/tests/cbor2_peer.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = testing::run_process(argv, input, std::chrono::seconds(120));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- random records on our side ------------------------------------------------

class Generator {
 public:
  // An equal seed repeats the same records, so the record number in a failure message is enough to
  // find the record again. Adding, removing or reordering a draw changes the ones after it.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Spread over every head width the type allows, boundaries included.
  template <class U>
  U uint() {
    // CBOR puts values up to 23 into the head byte itself and larger ones into 1, 2, 4 or 8 bytes
    // after it. These are values on either side of those steps.
    constexpr std::uint64_t kBoundaries[] = {0, 23, 24, 255, 256, 65535, 65536, 0xFFFFFFFF, 0x100000000, UINT64_MAX};
    // One upper limit is chosen first, then a value below it. A plain draw over 64 bits would
    // almost always need the widest head and leave the short ones untested.
    constexpr std::uint64_t kLimits[] = {24, 256, 1ULL << 16, 1ULL << 32, UINT64_MAX};
    const std::size_t choice = below(6);
    std::uint64_t v;
    if (choice == 0) {
      v = kBoundaries[below(std::size(kBoundaries))];
    } else {
      v = std::uniform_int_distribution<std::uint64_t>(0, kLimits[choice - 1])(rng_);
    }
    // Folds a value that is too large into the narrower type: for 8 bits the span is 256, so 65535
    // becomes 255 and 256 becomes 0. The 64-bit types skip this, since their maximum plus one
    // would wrap to zero and be used as the divisor.
    if constexpr (sizeof(U) < sizeof(std::uint64_t)) {
      constexpr std::uint64_t kSpan = std::uint64_t{std::numeric_limits<U>::max()} + 1;
      if (v >= kSpan) v %= kSpan;
    }
    return static_cast<U>(v);
  }

  template <class S>
  S sint() {
    using U = std::make_unsigned_t<S>;
    if (below(5) == 0) {
      // CBOR stores a negative number n as -1 - n, so -24 is stored as 23 and still fits the head
      // byte, while -25 is stored as 24 and needs one more. The other pairs straddle the next two
      // steps. In a narrower type the cast keeps the low bits, so -257 becomes -1 for 8 bits.
      constexpr std::int64_t kBoundaries[] = {-1, 0, -24, -25, -256, -257, -65536, -65537};
      const S picks[] = {std::numeric_limits<S>::min(), std::numeric_limits<S>::max(),
                         static_cast<S>(kBoundaries[below(std::size(kBoundaries))])};
      return picks[below(3)];
    }
    const auto magnitude = static_cast<U>(uint<U>() >> 1);  // 0 .. max of S
    // Counting down from -1 reaches the whole negative range without overflow: for 8 bits,
    // magnitude 0 gives -1 and 127 gives -128. Plain negation would never give the minimum.
    return below(2) ? static_cast<S>(magnitude) : static_cast<S>(-1 - static_cast<S>(magnitude));
  }

  // The limit counts picks from the pool, not bytes; an entry has up to four bytes, so text(300)
  // can reach 1200.
  std::string text(std::size_t most) {
    // Each entry is complete UTF-8 by itself, so any sequence of them is valid text. Quotes, the
    // backslash and control characters exercise JSON escaping. NUL is built with a count because a
    // string made from the literal alone would be empty.
    static const std::vector<std::string> kPool = {"a",
                                                   "b",
                                                   "z",
                                                   " ",
                                                   "Z",
                                                   "0",
                                                   "\"",
                                                   "\\",
                                                   "\n",
                                                   "\t",
                                                   std::string(1, '\0'),
                                                   "\x7F",
                                                   "\xC3\xA9",
                                                   "\xC3\x9F",
                                                   "\xCE\xA9",
                                                   "\xE4\xB8\xAD",
                                                   "\xF0\x9F\x98\x80",
                                                   "\xEF\xBF\xBD",
                                                   "\xE2\x80\xA8",
                                                   "\xF4\x8F\xBF\xBF"};
    std::string s;
    for (std::size_t n = below(most + 1); n > 0; --n) s += kPool[below(kPool.size())];
    return s;
  }

  std::vector<std::uint8_t> bytes(std::size_t most) {
    std::vector<std::uint8_t> b(below(most + 1));
    for (auto& x : b) x = static_cast<std::uint8_t>(below(256));
    return b;
  }

  // The bound is the number of enumerators; a value past it would have no wire name.
  Weather weather() { return static_cast<Weather>(below(5)); }

  Reading reading() {
    Reading r;
    r.station = text(12);
    // Set in two cases out of three, so both the number and the null occur often.
    if (below(3)) r.celsius = sint<std::int32_t>();
    r.calibrated = below(2) == 1;
    return r;
  }

  Sample sample() {
    Sample s;
    s.u8 = uint<std::uint8_t>();
    s.u16 = uint<std::uint16_t>();
    s.u32 = uint<std::uint32_t>();
    s.u64 = uint<std::uint64_t>();
    s.i8 = sint<std::int8_t>();
    s.i16 = sint<std::int16_t>();
    s.i32 = sint<std::int32_t>();
    s.i64 = sint<std::int64_t>();
    // The three limits let the length pass 23 and 255, where the length in the head needs one more
    // byte and then two.
    s.text = text(pick<std::size_t>({5, 40, 300}));
    s.blob = bytes(pick<std::size_t>({5, 40, 300}));
    s.weather = weather();
    if (below(3)) s.forecast = weather();
    if (below(2)) s.note = text(10);
    if (below(3)) s.seen = uint<std::uint64_t>();
    // Thirty readings take the array's count past 23, out of the head byte; zero covers the empty
    // array.
    for (std::size_t n = pick<std::size_t>({0, 2, 30}); n > 0; --n) s.readings.push_back(reading());
    // A repeated key replaces the earlier reading, so the map can end up smaller than the number
    // drawn.
    for (std::size_t n = below(5); n > 0; --n) s.by_station[text(6)] = reading();
    for (std::size_t n = below(4); n > 0; --n) {
      // Weather values may repeat as well, but here the new numbers are appended to the list
      // already stored. A key can also end up with an empty list.
      auto& h = s.history[weather()];
      for (std::size_t k = below(4); k > 0; --k) h.push_back(sint<std::int64_t>());
    }
    for (std::size_t n = below(4); n > 0; --n) {
      auto& row = s.grid.emplace_back();
      for (std::size_t k = below(4); k > 0; --k) row.push_back(uint<std::uint16_t>());
    }
    if (below(3)) s.latest = reading();
    s.retries = uint<std::uint32_t>();
    return s;
  }

 private:
  // The distribution's bounds are inclusive, hence n - 1, and n must be at least 1. The standard
  // fixes the engine's sequence but not how a distribution uses it, so another standard library
  // may produce other records from the same seed.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  T pick(std::initializer_list<T> options) {
    // An initializer_list has no index operator, so the element is reached through its begin
    // pointer.
    return options.begin()[below(options.size())];
  }
  std::mt19937_64 rng_;
};

// ---- what cbor2 should see -------------------------------------------------------
// Written by hand from the record's meaning (not through the codec): byte
// strings are marked so that a byte string and a list of numbers differ.

nlohmann::json bytes_view(std::span<const std::uint8_t> b) { return {{"$bytes", testing::to_hex(b)}}; }

nlohmann::json reading_view(const Reading& r) {
  nlohmann::json j = nlohmann::json::object();
  j["station"] = r.station;
  // Both branches are made json values because the conditional operator needs a common type.
  j["celsius"] = r.celsius ? nlohmann::json(*r.celsius) : nlohmann::json(nullptr);
  j["calibrated"] = r.calibrated;
  return j;
}

nlohmann::json sample_view(const Sample& s) {
  nlohmann::json j = nlohmann::json::object();
  j["u8"] = s.u8;
  j["u16"] = s.u16;
  j["u32"] = s.u32;
  j["u64"] = s.u64;
  j["i8"] = s.i8;
  j["i16"] = s.i16;
  j["i32"] = s.i32;
  j["i64"] = s.i64;
  j["text"] = s.text;
  // Assigned directly, the vector would become an array of numbers, and a byte string could no
  // longer be told from a list.
  j["blob"] = bytes_view(s.blob);
  j["weather"] = std::string(wire_name(s.weather));
  j["forecast"] = s.forecast ? nlohmann::json(std::string(wire_name(*s.forecast))) : nlohmann::json(nullptr);
  // No key at all when empty, matching omit_if_none; the other optionals store an explicit null.
  if (s.note) j["note"] = *s.note;
  j["seen"] = s.seen ? nlohmann::json(*s.seen) : nlohmann::json(nullptr);
  // Created before the loop so that an empty list compares as [] and not as a missing key. The
  // maps below do the same.
  j["readings"] = nlohmann::json::array();
  for (const auto& r : s.readings) j["readings"].push_back(reading_view(r));
  j["by_station"] = nlohmann::json::object();
  for (const auto& [k, r] : s.by_station) j["by_station"][k] = reading_view(r);
  j["history"] = nlohmann::json::object();
  // JSON object keys are strings, so the enum key goes in under its wire name.
  for (const auto& [w, h] : s.history) j["history"][std::string(wire_name(w))] = h;
  j["grid"] = s.grid;
  j["latest"] = s.latest ? reading_view(*s.latest) : nlohmann::json(nullptr);
  j["retries"] = s.retries;
  return j;
}

TEST(Cbor2Interop, Cbor2ReadsOurRecordsAndWritesTheSameBytes) {
  Generator gen(8949);
  std::vector<Sample> samples;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    samples.push_back(gen.sample());
    // One record per line in hex, and the whole input goes to a single run of the peer.
    input += "x" + testing::to_hex(to_cbor(samples.back())) + "\n";
  }
  // Fixed corners as well: the empty record and the widest values.
  Sample widest;
  widest.u8 = UINT8_MAX;
  widest.u16 = UINT16_MAX;
  widest.u32 = UINT32_MAX;
  widest.u64 = UINT64_MAX;
  widest.i8 = INT8_MIN;
  widest.i16 = INT16_MIN;
  widest.i32 = INT32_MIN;
  widest.i64 = INT64_MIN;
  widest.seen = UINT64_MAX;
  // Both go to the end of samples and input alike, which keeps record i and answer line i
  // together.
  for (const auto& s : {Sample{}, widest}) {
    samples.push_back(s);
    input += "x" + testing::to_hex(to_cbor(s)) + "\n";
  }

  const auto lines = run_peer({"reencode"}, input);
  ASSERT_EQ(lines.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto ours = to_cbor(samples[i]);
    // A line holds the re-encoded bytes in hex, a space, and then the JSON of what cbor2 read. Hex
    // has no spaces, so the first one is the separator even when the JSON contains more.
    const auto space = lines[i].find(' ');
    ASSERT_NE(space, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(0, space), testing::to_hex(ours)) << "record " << i << ": cbor2 wrote other bytes";
    const auto seen = nlohmann::json::parse(lines[i].substr(space + 1));
    // Compares values, not text: the order of object keys does not count here, and is covered by
    // the byte comparison above.
    EXPECT_EQ(seen, sample_view(samples[i])) << "record " << i << ": cbor2 read\n" << seen.dump();
  }
}

TEST(Cbor2Interop, WeReadWhatAnyWriterMayProduce) {
  // Indefinite lengths, chunked strings, wide heads, bignums, tags, shuffled
  // and byte-string keys, unknown keys, undefined, absent optionals and
  // defaults, bytes as number arrays, repeated collection keys.
  const auto lines = run_peer({"write", "20240101", "600"});
  ASSERT_EQ(lines.size(), 600u);
  // Counts the records whose two forms really differ; without it the test could pass on input that
  // was canonical all along.
  std::size_t unusual = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto space = lines[i].find(' ');
    ASSERT_NE(space, std::string::npos) << lines[i];
    // The first half is the unusual form, the second the canonical encoding of the same record.
    const auto odd = testing::from_hex(std::string_view(lines[i]).substr(0, space));
    const auto canonical = testing::from_hex(std::string_view(lines[i]).substr(space + 1));
    if (odd != canonical) ++unusual;
    auto read = from_cbor<Sample>(odd);
    ASSERT_TRUE(read) << "record " << i << ": " << read.error().display() << "\n" << testing::to_hex(odd);
    // Writing the record again checks reader and writer together: a value misread from the unusual
    // form would appear as other bytes than the canonical ones.
    EXPECT_EQ(testing::to_hex(to_cbor(*read)), testing::to_hex(canonical)) << "record " << i << " read from\n"
                                                                           << testing::to_hex(odd);
    // cbor2's own form reads to the same record.
    auto plain = from_cbor<Sample>(canonical);
    ASSERT_TRUE(plain) << "record " << i << ": " << plain.error().display();
    EXPECT_EQ(*plain, *read) << "record " << i;
  }
  // At least 591 of the 600 must differ, which leaves room for a few records that come out
  // canonical by chance.
  EXPECT_GT(unusual, 590u) << "nearly every record should be written unusually";
}

TEST(Cbor2Interop, RecordsSurviveEveryFormOnTheWay) {
  // cbor2 in the middle of a JSON trip: CBOR -> cbor2 -> CBOR -> record -> JSON -> record.
  Generator gen(7);
  std::vector<Sample> samples;
  std::string input;
  for (int i = 0; i < 50; ++i) {
    samples.push_back(gen.sample());
    input += "x" + testing::to_hex(to_cbor(samples.back())) + "\n";
  }
  const auto lines = run_peer({"reencode"}, input);
  ASSERT_EQ(lines.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Takes the hex before the space; the JSON view after it is not needed for this trip.
    auto back = from_cbor<Sample>(testing::from_hex(std::string_view(lines[i]).substr(0, lines[i].find(' '))));
    ASSERT_TRUE(back) << back.error().display();
    // In JSON the blob travels as an array of numbers instead of a byte string, so this step takes
    // another path through the reader for the same member.
    auto json = from_json<Sample>(to_json(*back));
    ASSERT_TRUE(json) << json.error().display();
    // Compared with the record from before the first encoding, so a loss at any stage shows here.
    EXPECT_EQ(*json, samples[i]);
  }
}

// Unknown keys are to be skipped whatever they hold, but the reader refuses
// two kinds of well-formed values there: simple values ("invalid type: simple
// value `16`") and bignums beyond 64 bits ("integer too large", "bigint too
// large"). Enable when the reader skips them.
TEST(Cbor2Interop, UnknownKeysAreSkippedWhateverTheyHold) {
  const std::vector<std::vector<std::uint8_t>> values = {
      {0xF0},                                                              // simple(16)
      {0xF8, 0xFF},                                                        // simple(255)
      {0x82, 0xE0, 0xF3},                                                  // [simple(0), simple(19)]
      {0xC2, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},                          // 2^64
      {0xC3, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // -1 - 2^128
  };
  std::string input;
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& v : values) {
    // {"station": "s", "x": <v>, "celsius": null, "calibrated": false}
    std::vector<std::uint8_t> b = {0xA4, 0x67, 's', 't', 'a', 't', 'i', 'o', 'n', 0x61, 's', 0x61, 'x'};
    // The value goes in right after its key and before two known fields, so reading those
    // correctly depends on the skip ending at exactly the right byte.
    b.insert(b.end(), v.begin(), v.end());
    // 0x67 and 0x6A open texts of 7 and 10 bytes, the lengths of "celsius" and "calibrated"; 0xF6
    // is null and 0xF4 is false.
    const std::uint8_t rest[] = {0x67, 'c', 'e', 'l', 's', 'i', 'u', 's', 0xF6, 0x6A, 'c',
                                 'a',  'l', 'i', 'b', 'r', 'a', 't', 'e', 'd',  0xF4};
    b.insert(b.end(), std::begin(rest), std::end(rest));
    records.push_back(b);
    input += "x" + testing::to_hex(b) + "\n";
  }
  // cbor2 reads each and writes it back unchanged: they are well formed.
  const auto lines = run_peer({"reencode"}, input);
  ASSERT_EQ(lines.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), testing::to_hex(records[i]));
    auto r = from_cbor<Reading>(records[i]);
    EXPECT_TRUE(r) << testing::to_hex(records[i]) << ": " << r.error().display();
  }
}

// Every width's boundaries and random values of each width, written by us and
// by cbor2's canonical encoder: the same bytes.
TEST(Cbor2Interop, FloatsAreWrittenAsCbor2CanonicalWritesThem) {
  std::mt19937_64 rng(20261216);
  // The powers of two and maxima sit at the edges of the formats: 65504 is the largest half and
  // 65505 needs a single; 2^-24 is the smallest half and 2^-25 needs a single; 2^-149 is the
  // smallest single and 2^-150 needs a double. 0.1 and 1/3 are exact in neither shorter form.
  std::vector<double> values = {0.0,
                                -0.0,
                                INFINITY,
                                -INFINITY,
                                NAN,
                                65504.0,
                                65505.0,
                                0x1p-14,
                                0x1p-24,
                                0x1p-25,
                                0x1p-126,
                                0x1p-149,
                                0x1p-150,
                                0x1p-1074,
                                1e300,
                                -1e-300,
                                std::numeric_limits<double>::max(),
                                3.4028234663852886e38,
                                0.1,
                                1.0 / 3};
  for (int i = 0; i < 300; ++i) {
    // One draw supplies three values: its low 16 bits as a half, its low 32 as a single, and all
    // 64 as a double. With the 20 fixed ones that makes 920.
    const auto bits = rng();
    // A half's value, read back through our reader.
    const std::uint8_t half[] = {0xF9, static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    CborReader r(half);
    values.push_back(r.next()->real);
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
    values.push_back(std::bit_cast<double>(bits));
  }
  std::string input;
  // The bit pattern is sent rather than a decimal number, so the sign of zero and NaN arrive
  // unchanged: -0.0 goes out as 8000000000000000.
  for (double v : values) input += fmt::format("{:016x}\n", std::bit_cast<std::uint64_t>(v));
  const auto lines = run_peer({"floats"}, input);
  ASSERT_EQ(lines.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<std::uint8_t> out;
    // A fresh buffer for each value keeps the output to a single item, comparable with one line of
    // the peer.
    CborWriter(out).real(values[i]);
    EXPECT_EQ(testing::to_hex(out), lines[i]) << fmt::format("{:016x}", std::bit_cast<std::uint64_t>(values[i]));
  }
}

}  // namespace
}  // namespace vhb::codec::interop
