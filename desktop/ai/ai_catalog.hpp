#pragma once
// The built-in tables of the AI assistant: the providers reached through
// their programming interfaces with the user's own keys, and the services
// whose own web chat page opens in a window. Two separate tables: an id in
// both names a different row in each.
#include <boost/system/result.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::ai {

struct AiProvider {
  std::string_view id;
  std::string_view name;
  std::string_view maker;
  std::string_view default_base;  // empty: the user must save one
  std::string_view key_url;       // may be empty
  std::string_view model_hint;
  bool anthropic = false;  // the Messages style; else the chat-completions style
  bool needs_key = true;
};

struct AiWebApp {
  std::string_view id;
  std::string_view name;
  std::string_view maker;
  std::string_view url;
};

std::span<const AiProvider> ai_providers();
std::span<const AiWebApp> ai_web_apps();

// Exact, case-sensitive lookups in one table each.
boost::system::result<const AiProvider*, std::string> find_ai_provider(std::string_view id);
boost::system::result<const AiWebApp*, std::string> find_web_app(std::string_view id);

// The pages the browser may be sent to: every web chat page and every
// provider's non-empty key page.
bool is_ai_page(std::string_view url);

}  // namespace vhb::ai
