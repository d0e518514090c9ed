#pragma once
// A JSON text to a parsed tree, exactly as nlohmann::json::parse gives it.
// The texts a local API line carries are short and plain (ASCII strings,
// integers, a few levels of objects), and the library's parser spends most
// of a round trip on them: it keeps every character it reads twice over, for
// its error messages. Such texts are read here by a small scanner that makes
// the same tree at a fraction of the cost; whatever it does not take on (a
// fraction or an exponent, an integer beyond 64 bits, a \u escape, a byte
// beyond ASCII inside a string, deep nesting, anything malformed) goes to
// the library, so every tree and every refusal is the library's own.
#include <nlohmann/json.hpp>

#include <string_view>

#include "codec/error.hpp"

namespace vhb::codec {

Result<nlohmann::json> parse_json_tree(std::string_view text);

namespace detail {
// The scanner alone: true with `out` set when it took the whole text, false
// (and `out` unspecified) when the text is the library's to read.
bool parse_plain_json(std::string_view text, nlohmann::json& out);
// The same tree: equal, and each value of the same kind (the library's ==
// takes an unsigned 1 for a signed 1).
bool same_json_tree(const nlohmann::json& a, const nlohmann::json& b);
}  // namespace detail

}  // namespace vhb::codec
