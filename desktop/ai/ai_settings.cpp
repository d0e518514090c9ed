/*
 * Loads and saves the user's model and address for each provider, and derives from them where
 * requests go. resolve_base_url picks and checks the address, key_origin cuts it down to the part
 * a key is bound to, and read_ai_key asks the store with that origin. save_ai_config applies a
 * change to a loaded copy, checks it, then writes the key and after it the file. build_ai_catalog
 * joins the table, the file and the store for display. Settings are not cached: load_ai_settings
 * reads the file on each call.
 */
#include "ai/ai_settings.hpp"

#include <vector>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "url/url_parser.hpp"

namespace vhb::ai {

namespace {

std::string trimmed(std::string_view text) { return std::string(codec::trim_white_space(text)); }

bool blank(const std::optional<std::string>& text) { return !text || codec::trim_white_space(*text).empty(); }

// Sets or clears one saved value: trimmed, and an empty one is no value.
void apply(std::optional<std::string>& slot, const std::optional<std::string>& given) {
  if (!given) return;
  std::string value = trimmed(*given);
  if (value.empty()) {
    slot.reset();
  } else {
    slot = std::move(value);
  }
}

bool is_this_pc(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// The pointer leads into the settings passed in and lasts only as long as they do; null means
// nothing is saved for this provider.
const ProviderSettings* saved(const AiProvider& provider, const AiSettings& settings) {
  auto it = settings.providers.find(std::string(provider.id));
  return it == settings.providers.end() ? nullptr : &it->second;
}

}  // namespace

boost::system::result<AiSettings, std::string> read_ai_settings(std::string_view text) {
  auto read = codec::from_json<AiSettings>(text);
  if (!read) return read.error().message;
  return std::move(*read);
}

std::string ai_settings_text(const AiSettings& settings) { return codec::to_json(settings, /*pretty=*/true); }

AiSettings load_ai_settings(const std::filesystem::path& data_dir) {
  auto text = platform::read_file_contents(data_dir / kAiSettingsFileName);
  if (!text) return {};
  auto settings = read_ai_settings(*text);
  return settings ? std::move(*settings) : AiSettings{};
}

boost::system::result<std::string, std::string> resolve_base_url(const AiProvider& provider,
                                                                 const AiSettings& settings) {
  const ProviderSettings* own = saved(provider, settings);
  // A saved address of nothing but white space counts as none, so the default applies.
  std::string candidate = own && !blank(own->base) ? *own->base : std::string(provider.default_base);
  // Slashes at the end are dropped because paths beginning with one are appended later: a base
  // ending in /v1/ becomes /v1, and the model list is then asked for at /v1/models.
  std::string text = trimmed(candidate);
  while (!text.empty() && text.back() == '/') text.pop_back();
  using Resolved = boost::system::result<std::string, std::string>;
  // Value and error are both std::string, so each result has to say which of the two it is.
  if (text.empty()) return Resolved(boost::system::in_place_error, "set the server address (base URL) first");
  const Resolved refused(boost::system::in_place_error,
                         "the server address must start with https:// (http:// only for this PC)");
  auto parsed = url::parse_url(text);
  if (!parsed || !parsed->host) return refused;
  // The parser has lower-cased a domain, so LOCALHOST is localhost here.
  const bool https = parsed->scheme == "https" && !parsed->host->empty();
  // Plain http is accepted for this PC alone, since requests can carry the user's key; https is
  // accepted for any non-empty host.
  const bool local_http = parsed->scheme == "http" && is_this_pc(*parsed->host);
  if (!https && !local_http) return refused;
  return Resolved(boost::system::in_place_value, std::move(text));
}

std::string key_origin(const AiProvider& provider, const AiSettings& settings) {
  auto base = resolve_base_url(provider, settings);
  if (!base) return {};
  auto parsed = url::parse_url(*base);
  if (!parsed || !parsed->host) return {};
  // The path is left out, so a key survives a change of path on the same server. The ollama
  // default gives scheme http, host localhost and port 11434, and its /v1 is dropped. Another port
  // makes another origin, under which the key is not found.
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

std::optional<std::string> read_ai_key(AiKeyStore& keys, const AiProvider& provider, const AiSettings& settings) {
  auto key = keys.lookup(provider.id, key_origin(provider, settings));
  if (key && key->empty()) return std::nullopt;
  return key;
}

boost::system::result<void, std::string> save_ai_config(AiKeyStore& keys, const std::filesystem::path& data_dir,
                                                        const AiConfigChange& change) {
  auto provider = find_ai_provider(change.provider);
  if (!provider) return provider.error();
  // The settings as they will be, so that a key saved together with a new
  // address is bound to that address.
  AiSettings settings = load_ai_settings(data_dir);
  ProviderSettings& entry = settings.providers[change.provider];
  apply(entry.model, change.model);
  apply(entry.base, change.base);
  // An address a chat would refuse is refused now, with the chat's text,
  // before the key or the file changes. A cleared one falls back to the
  // provider's default, which the chat reports on when there is none.
  if (!blank(change.base)) {
    if (auto resolved = resolve_base_url(**provider, settings); !resolved) return resolved.error();
  }
  if (change.key) {
    std::string key = trimmed(*change.key);
    if (key.empty()) {
      keys.remove((*provider)->id);
    } else if (auto stored = keys.store((*provider)->id, key_origin(**provider, settings), key); !stored) {
      return "could not store the key in the credential store: " + stored.error();
    }
  }
  // Written whole through a temporary file: a crash mid-write keeps the old settings.
  const std::string text = ai_settings_text(settings);
  if (auto written = platform::atomic_write(data_dir / kAiSettingsFileName, codec::as_bytes(text)); !written) {
    return written.error().message();
  }
  return {};
}

nlohmann::ordered_json build_ai_catalog(AiKeyStore& keys, const std::filesystem::path& data_dir) {
  const AiSettings settings = load_ai_settings(data_dir);
  nlohmann::ordered_json providers = nlohmann::ordered_json::array();
  for (const AiProvider& p : ai_providers()) {
    const ProviderSettings* own = saved(p, settings);
    nlohmann::ordered_json entry;
    entry["id"] = p.id;
    entry["name"] = p.name;
    entry["maker"] = p.maker;
    entry["anthropic"] = p.anthropic;
    entry["default_base"] = p.default_base;
    // Null when no address is saved; the default stays in its own member.
    entry["base"] = own && own->base ? nlohmann::ordered_json(*own->base) : nullptr;
    entry["key_url"] = p.key_url;
    entry["model_hint"] = p.model_hint;
    const bool has_model = own && !blank(own->model);
    entry["model"] = has_model ? nlohmann::ordered_json(*own->model) : nullptr;
    entry["needs_key"] = p.needs_key;
    // Asks the store once per provider row, so one build makes 18 lookups and may wait on the
    // keyring: keep it off the window's thread.
    const bool has_key = read_ai_key(keys, p, settings).has_value();
    entry["has_key"] = has_key;
    // Only the custom row has no default address to fall back on, so it alone needs a saved one.
    const bool base_ok = p.id != "custom" || (own && !blank(own->base));
    // For example, ollama with a saved model is ready without a key, while mistral with a saved
    // model and no key is not.
    entry["ready"] = base_ok && (has_key || !p.needs_key) && has_model;
    providers.push_back(std::move(entry));
  }
  nlohmann::ordered_json web = nlohmann::ordered_json::array();
  for (const AiWebApp& w : ai_web_apps()) {
    web.push_back({{"id", w.id}, {"name", w.name}, {"maker", w.maker}, {"url", w.url}});
  }
  nlohmann::ordered_json catalog;
  catalog["providers"] = std::move(providers);
  catalog["web"] = std::move(web);
  return catalog;
}

}  // namespace vhb::ai
