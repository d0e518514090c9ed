/*
 * Holds the fixed rows of the AI assistant and answers questions about them: list a table, find a
 * row by id, or tell whether an address belongs to one. The data is built at compile time over
 * string literals, so the spans and row pointers handed out stay valid for the whole run and need
 * no lock or release. The settings code walks both tables to build its catalogue, and the chat
 * code finds its provider row here before it reads settings or a key.
 */
#include "ai/ai_catalog.hpp"

#include <array>

namespace vhb::ai {

namespace {

// Values follow the field order of AiProvider; the two flags at the end are anthropic and
// needs_key. An id is also the name under which ai.json and the key store keep a user's data, so
// changing one orphans what was saved, and build_ai_catalog tests for "custom" by name. The array
// size must match the rows: a size too small does not compile, one too large leaves a blank row at
// the end.
constexpr std::array<AiProvider, 18> kProviders{{
    {"openai", "ChatGPT (OpenAI)", "OpenAI · US", "https://api.openai.com/v1", "https://platform.openai.com/api-keys",
     "gpt-…", false, true},
    {"anthropic", "Claude", "Anthropic · US", "https://api.anthropic.com/v1",
     "https://console.anthropic.com/settings/keys", "claude-opus-5", true, true},
    {"gemini", "Gemini", "Google · US", "https://generativelanguage.googleapis.com/v1beta/openai",
     "https://aistudio.google.com/apikey", "gemini-…", false, true},
    {"xai", "Grok", "xAI · US", "https://api.x.ai/v1", "https://console.x.ai/", "grok-…", false, true},
    {"mistral", "Mistral", "Mistral AI · FR", "https://api.mistral.ai/v1", "https://console.mistral.ai/api-keys",
     "mistral-…", false, true},
    {"deepseek", "DeepSeek", "DeepSeek · CN", "https://api.deepseek.com/v1", "https://platform.deepseek.com/api_keys",
     "deepseek-chat", false, true},
    {"qwen", "Qwen (通义千问)", "Alibaba Cloud · CN", "https://dashscope.aliyuncs.com/compatible-mode/v1",
     "https://bailian.console.aliyun.com/", "qwen-…", false, true},
    {"kimi", "Kimi", "Moonshot AI · CN", "https://api.moonshot.cn/v1", "https://platform.moonshot.cn/console/api-keys",
     "kimi-…", false, true},
    {"glm", "GLM (智谱)", "Zhipu AI · CN", "https://open.bigmodel.cn/api/paas/v4",
     "https://open.bigmodel.cn/manage-apikey/apikey-list", "glm-…", false, true},
    {"doubao", "Doubao (豆包)", "ByteDance · CN", "https://ark.cn-beijing.volces.com/api/v3",
     "https://console.volcengine.com/ark", "doubao-… / ep-…", false, true},
    {"ernie", "ERNIE (文心)", "Baidu · CN", "https://qianfan.baidubce.com/v2",
     "https://console.bce.baidu.com/qianfan/ais/console/apiKey", "ernie-…", false, true},
    {"minimax", "MiniMax", "MiniMax · CN", "https://api.minimax.io/v1", "https://www.minimax.io/platform", "MiniMax-…",
     false, true},
    {"perplexity", "Perplexity", "Perplexity · US", "https://api.perplexity.ai",
     "https://www.perplexity.ai/settings/api", "sonar…", false, true},
    {"groq", "Groq", "Groq · US", "https://api.groq.com/openai/v1", "https://console.groq.com/keys", "llama-…", false,
     true},
    {"upstage", "Solar (Upstage)", "Upstage · KR", "https://api.upstage.ai/v1", "https://console.upstage.ai/api-keys",
     "solar-…", false, true},
    {"openrouter", "OpenRouter", "OpenRouter · 여러 AI 한 번에", "https://openrouter.ai/api/v1",
     "https://openrouter.ai/keys", "vendor/model", false, true},
    {"ollama", "Ollama (내 PC)", "Local", "http://localhost:11434/v1", "https://ollama.com/download", "llama…", false,
     false},
    {"custom", "OpenAI 호환 (직접 입력)", "Custom", "", "", "model-id", false, false},
}};

// Ids here are a set of their own: chatgpt and claude are not ids in the table above, where the
// same makers are openai and anthropic.
constexpr std::array<AiWebApp, 15> kWebApps{{
    {"chatgpt", "ChatGPT", "OpenAI · US", "https://chatgpt.com/"},
    {"claude", "Claude", "Anthropic · US", "https://claude.ai/new"},
    {"gemini", "Gemini", "Google · US", "https://gemini.google.com/app"},
    {"grok", "Grok", "xAI · US", "https://grok.com/"},
    {"copilot", "Copilot", "Microsoft · US", "https://copilot.microsoft.com/"},
    {"perplexity", "Perplexity", "Perplexity · US", "https://www.perplexity.ai/"},
    {"mistral", "Le Chat", "Mistral AI · FR", "https://chat.mistral.ai/chat"},
    {"deepseek", "DeepSeek", "DeepSeek · CN", "https://chat.deepseek.com/"},
    {"qwen", "Qwen Chat", "Alibaba · CN", "https://chat.qwen.ai/"},
    {"kimi", "Kimi", "Moonshot AI · CN", "https://www.kimi.com/"},
    {"doubao", "豆包 Doubao", "ByteDance · CN", "https://www.doubao.com/chat/"},
    {"yiyan", "文心一言", "Baidu · CN", "https://yiyan.baidu.com/"},
    {"glm", "ChatGLM.cn (GLM)", "Zhipu AI · CN", "https://chatglm.cn/"},
    {"clovax", "CLOVA X", "NAVER · KR", "https://clova-x.naver.com/"},
    {"wrtn", "뤼튼", "Wrtn · KR", "https://wrtn.ai/"},
}};

}  // namespace

std::span<const AiProvider> ai_providers() { return kProviders; }
std::span<const AiWebApp> ai_web_apps() { return kWebApps; }

// Returns a pointer to the table's own row, so a successful result is not null and nothing has to
// be freed.
boost::system::result<const AiProvider*, std::string> find_ai_provider(std::string_view id) {
  for (const auto& p : kProviders) {
    if (p.id == id) return &p;
  }
  return "unknown AI provider " + std::string(id);
}

boost::system::result<const AiWebApp*, std::string> find_web_app(std::string_view id) {
  for (const auto& w : kWebApps) {
    if (w.id == id) return &w;
  }
  return std::string("unknown AI web app");
}

// Compares whole strings without normalising them: a listed page with a query or an extra slash
// added does not match. A provider's default_base is not consulted.
bool is_ai_page(std::string_view url) {
  for (const auto& w : kWebApps) {
    if (w.url == url) return true;
  }
  for (const auto& p : kProviders) {
    // A row without a key page must be skipped, or an empty url would match it. needs_key plays no
    // part, so the ollama row's page counts too.
    if (!p.key_url.empty() && p.key_url == url) return true;
  }
  return false;
}

}  // namespace vhb::ai
