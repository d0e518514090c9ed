#pragma once
// How much of a forwarded notification the other device may show.
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::feature {

enum class NotificationPrivacy : std::uint8_t { block, app_name_only, title, title_and_body };

constexpr auto codec_enum(codec::tag<NotificationPrivacy>) {
  using E = NotificationPrivacy;
  return codec::enumeration<E>("NotificationPrivacy", codec::variant(E::block, "block", "Block"),
                               codec::variant(E::app_name_only, "app_name_only", "AppNameOnly"),
                               codec::variant(E::title, "title", "Title"),
                               codec::variant(E::title_and_body, "title_and_body", "TitleAndBody"));
}

}  // namespace vhb::feature
