#include "feature/input_event.hpp"

#include <array>

namespace vhb::feature {

namespace {
constexpr std::array<std::string_view, 9> kTags = {"move", "move_to", "button", "click", "scroll",
                                                   "text", "key",     "chord",  "media"};
}  // namespace

MediaKey media_key_from_name(std::string_view name) {
  auto key = codec::enum_from_name<MediaKey>(name);
  return key ? *key : MediaKey::unknown;
}

std::string_view InputEvent::tag_name() const {
  const std::size_t index = value.index();
  return index < kTags.size() ? kTags[index] : std::string_view("unknown");
}

std::size_t InputEvent::tag_index(std::string_view tag) {
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == tag) return i;
  return kTags.size();
}

}  // namespace vhb::feature
