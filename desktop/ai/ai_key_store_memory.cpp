/*
 * Keeps keys in a map for as long as the object lives, under the rules of the credential store:
 * one key per account, found only with the origin it was saved for.
 */
#include <map>
#include <utility>

#include "ai/ai_key_store.hpp"

namespace vhb::ai {

namespace {

class MemoryKeys final : public AiKeyStore {
 public:
  boost::system::result<void, std::string> store(std::string_view account, std::string_view origin,
                                                 std::string_view secret) override {
    // Assignment replaces the whole pair, so a key bound to an earlier origin goes with it.
    keys_[std::string(account)] = {std::string(origin), std::string(secret)};
    return {};
  }
  std::optional<std::string> lookup(std::string_view account, std::string_view origin) override {
    auto it = keys_.find(std::string(account));
    if (it == keys_.end() || it->second.first != origin || it->second.second.empty()) return std::nullopt;
    return it->second.second;
  }
  void remove(std::string_view account) override { keys_.erase(std::string(account)); }

 private:
  // By account: the origin a key is bound to, and the key.
  std::map<std::string, std::pair<std::string, std::string>> keys_;
};

}  // namespace

std::shared_ptr<AiKeyStore> memory_ai_key_store() { return std::make_shared<MemoryKeys>(); }

}  // namespace vhb::ai
