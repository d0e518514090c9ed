/*
 * Decodes a hit's score, passing on reader errors, refusing any non-floating item and narrowing
 * the value to float.
 */
#include "plus/search_results.hpp"

namespace vhb::plus {

codec::Result<void> ScoreCodec::read(codec::ValueReader& r, float& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::floating) return r.wrong_type(*item, codec::Expect::floating);
  out = static_cast<float>(item->real);
  return {};
}

}  // namespace vhb::plus
