#include "agent/request.hpp"

#include <array>
#include <memory>

namespace vhb::agent {

namespace {

// Named apart from the dispatcher's MethodTable: a unity batch joins the
// anonymous namespaces of its files.
template <class V>
struct MethodNameTable;

template <class... P>
struct MethodNameTable<std::variant<P...>> {
  static constexpr std::array<std::string_view, sizeof...(P)> names = {P::method...};
  static constexpr std::array<bool, sizeof...(P)> unit = {!codec::DescribedRecord<P>...};
};

using RequestNames = MethodNameTable<RequestValue>;

// Copies, moves and comparisons go through one small function per method:
// the variant's own, which visit all 74 alternatives for every pair of
// indices they may meet, cost several times the compile time. Each starts
// from the alternative made in place (a default that cannot throw) and
// assigns it.
template <std::size_t I>
void copy_params(RequestValue& to, const RequestValue& from) {
  to.emplace<I>() = *std::get_if<I>(&from);
}

template <std::size_t I>
void move_params(RequestValue& to, RequestValue& from) {
  to.emplace<I>() = std::move(*std::get_if<I>(&from));
}

template <std::size_t I>
bool equal_params(const RequestValue& a, const RequestValue& b) {
  return *std::get_if<I>(&a) == *std::get_if<I>(&b);
}

struct Operations {
  std::array<void (*)(RequestValue&, const RequestValue&), kMethodCount> copy;
  std::array<void (*)(RequestValue&, RequestValue&), kMethodCount> move;
  std::array<bool (*)(const RequestValue&, const RequestValue&), kMethodCount> equal;
};

template <std::size_t... I>
constexpr Operations operations(std::index_sequence<I...>) {
  return {{&copy_params<I>...}, {&move_params<I>...}, {&equal_params<I>...}};
}

constexpr Operations kOperations = operations(std::make_index_sequence<kMethodCount>{});

}  // namespace

Request::Request() = default;
Request::Request(RequestValue v) { kOperations.move[v.index()](value, v); }
Request::Request(const Request& other) { kOperations.copy[other.value.index()](value, other.value); }
Request::Request(Request&& other) noexcept { kOperations.move[other.value.index()](value, other.value); }

Request& Request::operator=(const Request& other) {
  if (this != &other) kOperations.copy[other.value.index()](value, other.value);
  return *this;
}

Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) kOperations.move[other.value.index()](value, other.value);
  return *this;
}

Request::~Request() = default;

bool Request::operator==(const Request& other) const {
  return value.index() == other.value.index() && kOperations.equal[value.index()](value, other.value);
}

std::string_view Request::method_name() const { return RequestNames::names[value.index()]; }

std::span<const std::string_view> method_names() { return RequestNames::names; }

bool is_unit_method(std::size_t index) { return index < kMethodCount && RequestNames::unit[index]; }

codec::Result<std::size_t> read_request_method(std::string_view name) {
  for (std::size_t i = 0; i < RequestNames::names.size(); ++i)
    if (RequestNames::names[i] == name) return i;
  return codec::unknown_variant(name, RequestNames::names);
}

}  // namespace vhb::agent
