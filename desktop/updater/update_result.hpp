#pragma once
// The updater's outcomes: a value or the error text the user sees.
#include <boost/system/result.hpp>

#include <string>

namespace vhb::updater {

template <class T>
using UpdateResult = boost::system::result<T, std::string>;

// An error text as any UpdateResult: records and paths are themselves
// constructible from a text, so a bare string would be ambiguous.
struct Failure {
  std::string text;
  template <class T>
  operator boost::system::result<T, std::string>() && {
    return boost::system::result<T, std::string>(boost::system::in_place_error, std::move(text));
  }
};

inline Failure failure(std::string text) { return Failure{std::move(text)}; }

}  // namespace vhb::updater
