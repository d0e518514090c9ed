// The settings file, the server addresses and the catalogue, with the keys
// in a real keyring.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/ai_settings.hpp"
#include "keyring_session.hpp"
#include "platform/file_contents.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::ai {
namespace {

// Each test gets a settings directory of its own, but the keyring is shared by the process, so
// SetUp clears it of every catalogued provider's key. The helpers go through the real save and
// catalogue functions, and file() shows what reached the disk.
class AiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes gtest skip the test body, so no test runs without a keyring.
    ASSERT_TRUE(testing::shared_keyring().started()) << testing::shared_keyring().error();
    keys_ = system_ai_key_store();
    for (const auto& p : ai_providers()) keys_->remove(p.id);
  }
  std::string file() const {
    auto text = platform::read_file_contents(dir_.path() / "ai.json");
    return text ? *text : "(none)";
  }
  void write_file(const std::string& text) const { std::ofstream(dir_.path() / "ai.json") << text; }
  // The fields of a change are id, key, model and address, in this order. An absent one keeps the
  // stored value; a blank one clears it.
  boost::system::result<void, std::string> save(AiConfigChange change) {
    return save_ai_config(*keys_, dir_.path(), change);
  }
  // Builds a fresh catalogue on each call, so changes saved just before are seen; null for an id
  // not among the providers.
  nlohmann::ordered_json entry(std::string_view id) {
    auto catalog = build_ai_catalog(*keys_, dir_.path());
    for (auto& e : catalog["providers"]) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }

  vhb::testing::TempDir dir_;
  std::shared_ptr<AiKeyStore> keys_;
};

TEST_F(AiSettingsTest, ResolveBaseUrl) {
  const AiProvider& openai = **find_ai_provider("openai");
  const AiProvider& custom = **find_ai_provider("custom");
  const std::string https_only = "the server address must start with https:// (http:// only for this PC)";
  struct Case {
    const AiProvider* provider;
    std::optional<std::string> base;
    std::string result;
  };
  const std::vector<Case> cases = {
      {&openai, std::nullopt, "https://api.openai.com/v1"},
      {&openai, "   ", "https://api.openai.com/v1"},
      {&openai, "https://proxy.example/v1///  ", "https://proxy.example/v1"},
      {&openai, "\u3000https://proxy.example/v1/\u00a0", "https://proxy.example/v1"},
      {&openai, "http://localhost:8080/v1", "http://localhost:8080/v1"},
      {&openai, "http://LOCALHOST:8080/v1", "http://LOCALHOST:8080/v1"},
      {&openai, "http://127.0.0.1:1/v1", "http://127.0.0.1:1/v1"},
      {&openai, "http://[::1]:1/v1", "http://[::1]:1/v1"},
      {&openai, "http://127.0.0.2/v1", https_only},
      {&openai, "http://192.168.1.5/v1", https_only},
      {&openai, "ftp://example.com/", https_only},
      {&openai, "not a url", https_only},
      {&openai, "/", "set the server address (base URL) first"},
      {&openai, "https:///", https_only},
      {&custom, std::nullopt, "set the server address (base URL) first"},
      {&custom, "///", "set the server address (base URL) first"},
  };
  for (const auto& c : cases) {
    AiSettings settings;
    settings.providers[std::string(c.provider->id)].base = c.base;
    auto got = resolve_base_url(*c.provider, settings);
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.base.value_or("(none)");
  }
}

TEST_F(AiSettingsTest, SavingTrimsClearsAndKeeps) {
  ASSERT_TRUE(save({"openai", std::nullopt, "  gpt-x  ", " https://p.example/v1 "}));
  // Pins the exact layout: model before base, two spaces of indent and no final line feed.
  EXPECT_EQ(file(),
            "{\n  \"providers\": {\n    \"openai\": {\n      \"model\": \"gpt-x\",\n      \"base\": "
            "\"https://p.example/v1\"\n    }\n  }\n}");
  ASSERT_TRUE(save({"openai", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(entry("openai")["model"], "gpt-x");
  // Blank model and address are removed, yet the provider keeps an empty entry.
  ASSERT_TRUE(save({"openai", std::nullopt, "   ", ""}));
  EXPECT_EQ(file(), "{\n  \"providers\": {\n    \"openai\": {}\n  }\n}");
  ASSERT_TRUE(save({"mistral", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_NE(file().find("\"mistral\": {}"), std::string::npos);
  // yiyan is listed in the catalogue under web, not as a provider, and the next line shows that
  // ids are compared with their case.
  EXPECT_EQ(save({"yiyan", "k", "m", std::nullopt}).error(), "unknown AI provider yiyan");
  EXPECT_EQ(save({"OpenAI", std::nullopt, "m", std::nullopt}).error(), "unknown AI provider OpenAI");
}

// What a chat would refuse of an address is refused when it is saved, with
// the same text, and nothing changes: not the file, not the key.
TEST_F(AiSettingsTest, SavingRefusesAnAddressAChatWouldRefuse) {
  const std::string https_only = "the server address must start with https:// (http:// only for this PC)";
  ASSERT_TRUE(save({"custom", std::nullopt, "m", "https://llm.example/v1"}));
  const std::string before = file();
  for (const char* base :
       {"http://192.168.1.5:8080/v1", "http://127.0.0.2/v1", "ftp://llm.example/", "not a url", "https:///"}) {
    // Key and model are new as well as the address, so a change saved only in part would be
    // noticed.
    auto saved = save({"custom", "sk-new", "other", base});
    ASSERT_FALSE(saved) << base;
    EXPECT_EQ(saved.error(), https_only) << base;
    EXPECT_EQ(file(), before) << base;
    EXPECT_FALSE(read_ai_key(*keys_, **find_ai_provider("custom"), load_ai_settings(dir_.path()))) << base;
    // The chat's own check gives the same text for it.
    AiSettings settings;
    settings.providers["custom"].base = base;
    EXPECT_EQ(resolve_base_url(**find_ai_provider("custom"), settings).error(), saved.error()) << base;
  }
  // This PC over http, a cleared address and one left out are saved as before.
  EXPECT_TRUE(save({"ollama", std::nullopt, "llama3", "http://LOCALHOST:11434/v1/"}));
  EXPECT_TRUE(save({"openai", std::nullopt, "gpt-x", "  "}));
  EXPECT_TRUE(save({"custom", std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(entry("custom")["base"], nullptr);
  // No address is left here, and saving accepts that, though resolve_base_url refuses a chat
  // without one.
  EXPECT_TRUE(save({"custom", std::nullopt, "m2", std::nullopt}));
}

TEST_F(AiSettingsTest, UnknownIdsSurviveAndCorruptFilesReadEmpty) {
  // An id outside the catalogue, extra members and a null model are all accepted when read.
  write_file(R"({"providers":{"future":{"model":"f","extra":1},"openai":{"model":null}},"other":true})");
  ASSERT_TRUE(save({"openai", std::nullopt, "g", std::nullopt}));
  auto settings = load_ai_settings(dir_.path());
  EXPECT_EQ(settings.providers["future"].model, "f");
  EXPECT_EQ(settings.providers["openai"].model, "g");
  // Cut-off JSON, text after the end, a repeated member, wrong types and invalid UTF-8: one bad
  // spot makes the whole file read as empty settings, not just its own entry.
  for (const char* corrupt : {"{", R"({"providers":{}} x)", R"({"providers":{"openai":{"model":"a","model":"b"}}})",
                              R"({"providers":[]})", R"({"providers":{"openai":{"model":3}}})", "\xFF"}) {
    write_file(corrupt);
    EXPECT_EQ(load_ai_settings(dir_.path()), AiSettings{}) << corrupt;
    auto catalog = build_ai_catalog(*keys_, dir_.path());
    for (const auto& e : catalog["providers"]) {
      EXPECT_TRUE(e["model"].is_null());
      EXPECT_TRUE(e["base"].is_null());
    }
  }
  // Saving over the last corrupt file starts from empty settings, so only the new entry is
  // written.
  ASSERT_TRUE(save({"ollama", std::nullopt, "llama3", std::nullopt}));
  EXPECT_EQ(file(), "{\n  \"providers\": {\n    \"ollama\": {\n      \"model\": \"llama3\"\n    }\n  }\n}");
}

TEST_F(AiSettingsTest, CatalogueReadiness) {
  auto catalog = build_ai_catalog(*keys_, dir_.path());
  // The counts and the position of yiyan below are fixed here and must follow a change of the
  // catalogue.
  ASSERT_EQ(catalog["providers"].size(), 18U);
  ASSERT_EQ(catalog["web"].size(), 15U);
  EXPECT_EQ(catalog["web"][11].dump(),
            R"({"id":"yiyan","name":"文心一言","maker":"Baidu · CN","url":"https://yiyan.baidu.com/"})");
  auto first = catalog["providers"][0];
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  // The JSON type keeps members in insertion order, so this compares the order as well as the
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "maker", "anthropic", "default_base", "base", "key_url",
                                            "model_hint", "model", "needs_key", "has_key", "ready"}));
  // Readiness differs by provider: ollama needs only a model, openai also a key, and custom a
  // model and an address but no key. The second save of custom leaves the model out, so the one
  // from the first is kept.
  ASSERT_TRUE(save({"ollama", std::nullopt, "llama3", std::nullopt}));
  EXPECT_TRUE(entry("ollama")["ready"]);
  ASSERT_TRUE(save({"openai", std::nullopt, "gpt-x", std::nullopt}));
  EXPECT_FALSE(entry("openai")["ready"]);
  ASSERT_TRUE(save({"custom", std::nullopt, "m", std::nullopt}));
  EXPECT_FALSE(entry("custom")["ready"]);
  EXPECT_EQ(entry("custom")["default_base"], "");
  ASSERT_TRUE(save({"custom", std::nullopt, std::nullopt, "https://my.example/v1"}));
  EXPECT_TRUE(entry("custom")["ready"]);
}

TEST_F(AiSettingsTest, KeysStayInTheKeyringBoundToTheirOrigin) {
  const std::string key = "sk-secret-4711";
  ASSERT_TRUE(save({"openai", "  " + key + "  ", "gpt-x", std::nullopt}));
  auto e = entry("openai");
  EXPECT_TRUE(e["has_key"]);
  EXPECT_TRUE(e["ready"]);
  const AiProvider& openai = **find_ai_provider("openai");
  EXPECT_EQ(read_ai_key(*keys_, openai, load_ai_settings(dir_.path())), key);
  // The key is looked up by origin: scheme and host, without the path /v1.
  EXPECT_EQ(keys_->lookup("openai", "https://api.openai.com"), key);
  EXPECT_EQ(keys_->lookup("openai", "https://other.example"), std::nullopt);
  // Nowhere but in the keyring.
  EXPECT_EQ(file().find(key), std::string::npos);
  EXPECT_EQ(build_ai_catalog(*keys_, dir_.path()).dump().find(key), std::string::npos);
  // Another address: the key is not sent there until it is saved again.
  ASSERT_TRUE(save({"openai", std::nullopt, std::nullopt, "https://elsewhere.example/v1"}));
  EXPECT_FALSE(entry("openai")["has_key"]);
  // With the address left out, the key is bound to the stored one, elsewhere.example, and replaces
  // the earlier key.
  ASSERT_TRUE(save({"openai", key, std::nullopt, std::nullopt}));
  EXPECT_TRUE(entry("openai")["has_key"]);
  EXPECT_EQ(keys_->lookup("openai", "https://api.openai.com"), std::nullopt) << "one key per provider";
  // A blank key deletes it; deleting none still succeeds.
  ASSERT_TRUE(save({"openai", "   ", std::nullopt, std::nullopt}));
  EXPECT_FALSE(entry("openai")["has_key"]);
  ASSERT_TRUE(save({"openai", "   ", std::nullopt, std::nullopt}));
}

// A suite of its own: it leaves its process's keyring locked.
class LockedKeyring : public AiSettingsTest {};

TEST_F(LockedKeyring, SavingRefusesAndChangesNothing) {
  ASSERT_TRUE(save({"openai", std::nullopt, "gpt-x", std::nullopt}));
  const std::string before = file();
  // Locks the collections from another process through libsecret; the test is skipped where that
  // script fails, for example without the Python bindings.
  auto res = vhb::testing::run_process({"/usr/bin/python3", "-c",
                                        "import gi; gi.require_version('Secret', '1');"
                                        "from gi.repository import Secret;"
                                        "s = Secret.Service.get_sync(Secret.ServiceFlags.LOAD_COLLECTIONS);"
                                        "s.lock_sync(s.get_collections())"});
  if (res.exit_code != 0) GTEST_SKIP() << "cannot lock the keyring here: " << res.err;
  // Key and model change together: when the key cannot be stored, the model must not reach the
  // file either.
  auto saved = save({"openai", "k", "other", std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not store the key in the credential store: ")) << saved.error();
  EXPECT_EQ(file(), before);
}

}  // namespace
}  // namespace vhb::ai
