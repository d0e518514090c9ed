#pragma once
// The per-provider settings file "ai.json", the rules that turn a provider's
// settings into the server address its requests go to, and the catalogue the
// window shows. Blocking: the file and the credential store are called on
// the caller's thread.
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_catalog.hpp"
#include "ai/ai_key_store.hpp"
#include "codec/codec.hpp"

namespace vhb::ai {

inline constexpr std::string_view kAiSettingsFileName = "ai.json";

struct ProviderSettings {
  std::optional<std::string> model;
  std::optional<std::string> base;
  bool operator==(const ProviderSettings&) const = default;
};

struct AiSettings {
  // Ids outside the table are kept on rewriting and otherwise ignored.
  std::map<std::string, ProviderSettings> providers;
  bool operator==(const AiSettings&) const = default;
};

constexpr auto codec_record(codec::tag<ProviderSettings>) {
  using T = ProviderSettings;
  constexpr codec::FieldOptions o{.default_if_missing = true, .omit_if_none = true};
  return codec::record<T>("ProviderSettings", codec::field("model", &T::model, o), codec::field("base", &T::base, o));
}
constexpr auto codec_record(codec::tag<AiSettings>) {
  using T = AiSettings;
  return codec::record<T>("AiSettings",
                          codec::field("providers", &T::providers, codec::FieldOptions{.default_if_missing = true}));
}

// The file's content, or the reader's error: a repeated member, a value of
// the wrong type, malformed JSON or trailing content.
boost::system::result<AiSettings, std::string> read_ai_settings(std::string_view text);
// Two-space indentation, no final line feed.
std::string ai_settings_text(const AiSettings& settings);

// Empty settings whenever the file is missing, unreadable or not valid.
AiSettings load_ai_settings(const std::filesystem::path& data_dir);

// The address request paths are appended to, or the text to show.
boost::system::result<std::string, std::string> resolve_base_url(const AiProvider& provider,
                                                                 const AiSettings& settings);
// "scheme://host[:port]" of the provider's resolved address, empty when it
// does not resolve: what a stored key is bound to.
std::string key_origin(const AiProvider& provider, const AiSettings& settings);

// The key stored for the provider's current origin, or none.
std::optional<std::string> read_ai_key(AiKeyStore& keys, const AiProvider& provider, const AiSettings& settings);

struct AiConfigChange {
  std::string provider;
  // Absent: unchanged. Each is trimmed; an empty value clears it.
  std::optional<std::string> key;
  std::optional<std::string> model;
  std::optional<std::string> base;
};
// A base that `resolve_base_url` would refuse fails with its text and
// changes nothing.
boost::system::result<void, std::string> save_ai_config(AiKeyStore& keys, const std::filesystem::path& data_dir,
                                                        const AiConfigChange& change);

// {"providers": [...18 in table order], "web": [...15 in table order]}.
nlohmann::ordered_json build_ai_catalog(AiKeyStore& keys, const std::filesystem::path& data_dir);

}  // namespace vhb::ai
