#pragma once
// The value of a result in a test, or an empty one after the failure has been
// reported, so that a table of cases goes on past one failed row.
#include <gtest/gtest.h>

#include <boost/system/result.hpp>
#include <utility>

namespace vhb::testing {

template <class T, class E>
T ok(boost::system::result<T, E> r) {
  EXPECT_TRUE(r);
  return r ? std::move(*r) : T{};
}

}  // namespace vhb::testing
