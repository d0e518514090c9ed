// The Secret Service behind libsecret, in a file of its own: its GLib headers
// stay out of the rest of the AI code.
#include <libsecret/secret.h>

#include "ai/ai_key_store.hpp"

namespace vhb::ai {

namespace {

const SecretSchema* key_schema() {
  // The schema name and the attribute names are part of what a search matches, so changing one
  // hides the keys already stored. The null name ends the attribute list; the zero and the nulls
  // after it fill reserved fields.
  static const SecretSchema schema = {"VantlerHub.ai",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes over the error: its text is copied and the error freed, so the caller must not touch it
// again.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceKeys final : public AiKeyStore {
 public:
  SecretServiceKeys() = default;
  ~SecretServiceKeys() override { g_object_unref(cancel_); }
  SecretServiceKeys(const SecretServiceKeys&) = delete;
  SecretServiceKeys& operator=(const SecretServiceKeys&) = delete;

  boost::system::result<void, std::string> store(std::string_view account, std::string_view origin,
                                                 std::string_view secret) override {
    // libsecret wants zero-terminated strings, which a string_view does not promise, hence the
    // copies.
    const std::string a(account), o(origin), s(secret), label = "Vantler Hub AI key (" + a + ")";
    // One key per provider: the one saved for an earlier address goes first
    // (a locked store refuses both steps alike).
    remove(account);
    GError* error = nullptr;
    // The origin is stored as an attribute beside the account, which lets lookup pass over a key
    // saved for another address. The closing nullptr ends the variable argument list.
    if (!secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), cancel_, &error,
                                    "account", a.c_str(), "origin", o.c_str(), nullptr)) {
      return take_message(error);
    }
    return {};
  }

  std::optional<std::string> lookup(std::string_view account, std::string_view origin) override {
    const std::string a(account), o(origin);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(key_schema(), cancel_, &error, "account", a.c_str(), "origin", o.c_str(), nullptr);
    // A failed read looks the same to the caller as no key: the error is freed and found is null.
    if (error) g_error_free(error);
    if (!found) return std::nullopt;
    std::string key(found);
    // Memory from libsecret goes back through its own free function, which also wipes the secret.
    secret_password_free(found);
    if (key.empty()) return std::nullopt;
    return key;
  }

  void remove(std::string_view account) override {
    const std::string a(account);
    GError* error = nullptr;
    // Naming only the account matches items whatever origin they carry; store relies on this to
    // drop a key bound to an earlier address.
    secret_password_clear_sync(key_schema(), cancel_, &error, "account", a.c_str(), nullptr);
    if (error) g_error_free(error);
  }

  // May be called while another thread is blocked in one of the calls above. The cancellable is
  // not reset afterwards.
  void cancel_waits() override { g_cancellable_cancel(cancel_); }

 private:
  // Every call's: cancelled, it dismisses an open prompt and returns.
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace

std::shared_ptr<AiKeyStore> system_ai_key_store() { return std::make_shared<SecretServiceKeys>(); }

}  // namespace vhb::ai
