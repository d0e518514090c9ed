/*
 * Follows an identity through saving, loading and first-start creation, and checks what is refused
 * on the way. Most tests use an in-memory protector, whose document can be read back, replaced
 * with any text or made to fail; the Linux protector is used where a real file matters. Damaged
 * documents are made by editing one that save_identity wrote. The rule behind many of the checks
 * is that only a missing document leads to a new identity, while an error is returned and leaves
 * the store as it was.
 */
#include "identity/stored_identity.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "platform/key_protector_linux.hpp"
#include "platform/memory_key_protector.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::identity {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string text_of(const crypto::SecretBytes& b) { return std::string(codec::as_text(b.span())); }

LocalIdentity make_identity() {
  auto made = generate_identity("Desk", DeviceType::Desktop, Platform::Linux);
  return std::move(*made);
}

// The stored document of `id` as a JSON tree, to be edited by a test.
nlohmann::json document_of(const LocalIdentity& id) {
  platform::MemoryKeyProtector p;
  EXPECT_TRUE(save_identity(id, p));
  return nlohmann::json::parse(text_of(*p.document()));
}

// Puts the text into the protector directly, so that documents save_identity would never write can
// be loaded.
boost::system::result<std::optional<LocalIdentity>, IdentityError> load_text(const std::string& text) {
  platform::MemoryKeyProtector p;
  p.set_document(codec::as_bytes(text));
  return load_identity(p);
}

std::string corrupt_text(const std::string& text) {
  auto r = load_text(text);
  // A load that succeeds, even one that finds nothing stored, yields a text that matches no
  // expected error, so the comparison in the caller fails and shows why.
  if (r) return "(loaded)";
  EXPECT_EQ(r.error().kind(), IdentityError::Kind::corrupt);
  return r.error().display();
}

TEST(StoredIdentity, FirstStartCreatesTheFileAndLaterStartsLoadIt) {
  TempDir dir;
  // The test does not create this subdirectory; the first start has to cope with its absence.
  const auto data = dir.path() / "VantlerHub";
  auto protector = platform::LinuxKeyProtector::in_data_dir(data);
  auto first = load_or_create_identity(*protector, "Kitchen", DeviceType::Desktop, kThisPlatform);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(fs::exists(data / "identity.key"));
  EXPECT_EQ(first->info.platform, Platform::Linux);
  // The id is the one b3sum derives from the public key.
  const auto& key = first->info.public_key;
  // Runs the derivation outside the program, so a mistake shared by the library's own functions
  // would still show. The id is the first 16 bytes, hence the 32 hex digits compared below.
  auto b3 = testing::run_process({"/usr/bin/b3sum", "--derive-key", "vhb-device-id-v1", "--no-names"},
                                 std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  ASSERT_EQ(b3.exit_code, 0) << b3.err;
  std::string id_hex;
  for (auto b : first->info.device_id.bytes) id_hex += fmt::format("{:02x}", b);
  EXPECT_EQ(id_hex, b3.out.substr(0, 32));

  // A new protector on the same directory acts as a restart: only the file links the two calls.
  // Name, type and platform all differ from the first call, so equal results show that the
  // arguments are ignored once an identity exists.
  auto second = load_or_create_identity(*platform::LinuxKeyProtector::in_data_dir(data), "Other name",
                                        DeviceType::Phone, Platform::Android);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->info, first->info);
  EXPECT_TRUE(std::equal(second->secret.begin(), second->secret.end(), first->secret.begin()));
}

TEST(StoredIdentity, DocumentIsCompactJsonInFieldOrder) {
  const auto id = make_identity();
  platform::MemoryKeyProtector p;
  ASSERT_TRUE(save_identity(id, p));
  // Compared as text because parsing would lose the field order and hide added blanks.
  EXPECT_EQ(text_of(*p.document()),
            fmt::format(R"({{"version":1,"info":{},"secret_b64":"{}"}})", codec::to_json(id.info),
                        codec::base64url_encode_nopad(id.secret.span())));
  auto back = load_identity(p);
  // Two levels: the load succeeded, and it found an identity. An empty store would pass the first
  // check alone.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->info, id.info);
}

TEST(StoredIdentity, ReadsThePositionalFormAndSkipsUnknownKeys) {
  const auto id = make_identity();
  auto doc = document_of(id);
  // Only the outer record becomes an array here; `info` stays an object, so the two forms can be
  // mixed.
  nlohmann::json positional = nlohmann::json::array({doc["version"], doc["info"], doc["secret_b64"]});
  auto r = load_text(positional.dump());
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().display());
  EXPECT_EQ((*r)->info, id.info);

  // The extra value is nested, so the reader must skip a whole subtree, and the next line adds an
  // unknown key inside `info` as well.
  doc["extra"] = {{"nested", {1, 2, 3}}};
  doc["info"]["more"] = "x";
  auto e = load_text(doc.dump());
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->info, id.info);
}

TEST(StoredIdentity, CorruptDocumentsAreRefused) {
  const auto id = make_identity();
  const auto other = make_identity();
  const auto doc = document_of(id);
  // Each case changes a fresh copy of the good document, so the refusal can only come from that
  // one change.
  auto edited = [&](auto change) {
    auto d = doc;
    change(d);
    return d.dump();
  };
  const auto short_secret = codec::base64url_encode_nopad(std::vector<std::uint8_t>(31, 1));

  EXPECT_EQ(corrupt_text(edited([](auto& d) { d["version"] = 2; })),
            "corrupt identity data: unsupported identity version 2");
  // Both the id and the key are well formed and only their pairing is wrong. This is checked after
  // the JSON has been read, which is why the message has no line and column, as with the secret's
  // errors below.
  EXPECT_EQ(corrupt_text(edited([&](auto& d) { d["info"]["device_id"] = encode_device_id(other.info.device_id); })),
            "corrupt identity data: device id does not match public key");
  EXPECT_EQ(corrupt_text(edited([&](auto& d) { d["secret_b64"] = short_secret; })),
            "corrupt identity data: secret must be 32 bytes");
  EXPECT_EQ(corrupt_text(edited([](auto& d) { d["secret_b64"] = "a+b"; })),
            "corrupt identity data: Invalid symbol 43, offset 1.");
  // A secret that belongs to another key is refused, not loaded.
  EXPECT_EQ(
      corrupt_text(edited([&](auto& d) { d["secret_b64"] = codec::base64url_encode_nopad(other.secret.span()); })),
      "corrupt identity data: secret does not match public key");

  const std::string info = doc["info"].dump();
  // The column is that of the closing quote of the second key: 20 characters up to the first info
  // object, the object itself, then 7 for `,"info"`.
  EXPECT_EQ(corrupt_text(R"({"version":1,"info":)" + info + R"(,"info":)" + info + "}"),
            fmt::format("corrupt identity data: duplicate field `info` at line 1 column {}", 20 + info.size() + 7));
  EXPECT_EQ(corrupt_text(R"({"version":1})"), "corrupt identity data: missing field `info` at line 1 column 13");
  EXPECT_EQ(
      corrupt_text("[1]"),
      "corrupt identity data: invalid length 1, expected struct StoredIdentity with 3 elements at line 1 column 3");
  // Only the prefix, 23 characters long, is compared; the rest of the reader's message is left
  // open.
  EXPECT_EQ(corrupt_text(doc.dump() + " x").substr(0, 23), "corrupt identity data: ");
  // Only a missing document means nothing stored: an empty one is unreadable.
  EXPECT_EQ(corrupt_text("").substr(0, 23), "corrupt identity data: ");
}

TEST(StoredIdentity, ErrorsLeaveTheStoredFileAlone) {
  TempDir dir;
  auto protector = platform::LinuxKeyProtector::in_data_dir(dir.path());
  const auto doc = document_of(make_identity());
  auto bad = doc;
  bad["version"] = 7;
  // The file holds the plain JSON, so the load gets as far as the version check and is refused
  // there.
  write_file(protector->path(), bad.dump());
  fs::permissions(protector->path(), fs::perms(0600));

  auto r = load_or_create_identity(*protector, "n", DeviceType::Desktop, Platform::Linux);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "corrupt identity data: unsupported identity version 7");
  // A new identity must not replace one that this program cannot read, since the old key would be
  // lost with it.
  EXPECT_EQ(read_file(protector->path()), bad.dump());
}

TEST(StoredIdentity, ProtectorFailuresBecomeIdentityErrors) {
  platform::MemoryKeyProtector p;
  // A load that fails is different from finding nothing: no identity is made, and the store count
  // of zero shows that no write was even tried.
  p.fail_loads(platform::KeyProtectorError::secure_storage("unsealing refused"));
  auto loaded = load_or_create_identity(p, "n", DeviceType::Desktop, Platform::Linux);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), IdentityError::Kind::secure_storage);
  EXPECT_EQ(loaded.error().display(), "secure storage failure: unsealing refused");
  EXPECT_EQ(p.store_count(), 0u);

  // With loads working again the empty store leads on to creation, so this time it is the save
  // that fails. The new identity is then not returned, because it would be gone after a restart.
  p.fail_loads(std::nullopt);
  p.fail_stores(platform::KeyProtectorError::io(std::make_error_code(std::errc::read_only_file_system)));
  auto created = load_or_create_identity(p, "n", DeviceType::Desktop, Platform::Linux);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), IdentityError::Kind::io);
  EXPECT_EQ(created.error().display(), "key store io: Read-only file system");
  EXPECT_FALSE(p.document());
}

}  // namespace
}  // namespace vhb::identity
