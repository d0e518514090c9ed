/*
 * Checks that a byte buffer can be split and frozen without copying the split part, and that bytes
 * written into its spare room count only once committed.
 */
#include "rt/bytes.hpp"

#include <gtest/gtest.h>

namespace vhb::rt {
namespace {

TEST(Bytes, SplitOffPrefixesShareStorageAndStayUnchanged) {
  BytesMut buf;
  buf.append(std::string_view("hello world"));
  const std::uint8_t* before = buf.data();
  Bytes hello = buf.split_to(5);
  EXPECT_EQ(hello.data(), before) << "no copy";
  EXPECT_EQ(std::string(hello.begin(), hello.end()), "hello");
  // Growing the rest far beyond its capacity must not touch the split part.
  for (int i = 0; i < 1000; ++i) buf.append(std::string_view("0123456789"));
  EXPECT_EQ(std::string(hello.begin(), hello.end()), "hello");
  // The split took 5 of the 11 bytes, so 6 remain, plus 1000 appends of 10.
  EXPECT_EQ(buf.size(), 6u + 10000u);
  EXPECT_EQ(std::string(buf.data(), buf.data() + 6), " world");
  Bytes all = buf.freeze();
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(all.size(), 10006u);
  // The second argument is a length, not an end: offset 1 skips the space.
  EXPECT_EQ(all.slice(1, 5), Bytes::copy_from(std::string_view("world")));
  // 10000 + 10 passes the 10006 bytes held; the range is refused, not cut short.
  EXPECT_THROW((void)all.slice(10000, 10), std::out_of_range);
}

TEST(Bytes, SpareAndCommitAndConsume) {
  BytesMut buf(8);
  auto spare = buf.spare();
  ASSERT_GE(spare.size(), 8u);
  spare[0] = 'a';
  spare[1] = 'b';
  buf.commit(2);
  buf.consume(1);
  ASSERT_EQ(buf.size(), 1u);
  EXPECT_EQ(buf.data()[0], 'b');
  Bytes v(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2], 3);
}

}  // namespace
}  // namespace vhb::rt
