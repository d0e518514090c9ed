#pragma once
// Where the API keys live: the system's credential store, one secret per
// provider, each bound to the server origin it was saved for so that a key
// never travels to an address the user saved later.
#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vhb::ai {

class AiKeyStore {
 public:
  virtual ~AiKeyStore() = default;
  // Replaces whatever is stored for `account` by `secret` for `origin`; the
  // error is the store's own text.
  virtual boost::system::result<void, std::string> store(std::string_view account, std::string_view origin,
                                                         std::string_view secret) = 0;
  // The secret stored for `account` and `origin`; none when there is none,
  // it is empty or the store cannot be read.
  virtual std::optional<std::string> lookup(std::string_view account, std::string_view origin) = 0;
  // Forgets every secret of `account`; failures are the caller's to ignore.
  virtual void remove(std::string_view account) = 0;
  // Ends every call still waiting on the store (an unlock prompt the user
  // has not answered) and makes later calls fail at once: the program quits.
  virtual void cancel_waits() {}
};

// The credential store of the desktop session (the Secret Service). Its calls
// block for as long as the keyring's prompt is open: make them on a thread
// that may wait (AiState::key_store_thread), never on the window's.
std::shared_ptr<AiKeyStore> system_ai_key_store();

// Keys held in this process only: for the commands' tests and fuzzing,
// where no credential store runs.
std::shared_ptr<AiKeyStore> memory_ai_key_store();

}  // namespace vhb::ai
