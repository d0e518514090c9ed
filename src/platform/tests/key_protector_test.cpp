#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/text.hpp"
#include "platform/key_protector_linux.hpp"
#include "platform/memory_key_protector.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string text_of(const crypto::SecretBytes& b) { return std::string(codec::as_text(b.span())); }

TEST(LinuxKeyProtector, AMissingFileMeansNothingStored) {
  TempDir dir;
  // The data folder doesn't exist either, and that too means nothing stored, not an error.
  auto p = LinuxKeyProtector::in_data_dir(dir.path() / "VantlerHub");
  auto loaded = p->load();
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_FALSE(loaded->has_value());
}

TEST(LinuxKeyProtector, StoresOwnerOnlyInAPrivateDirectoryAndLoadsItBack) {
  TempDir dir;
  // Neither "share" nor the folder below it exists, so store has to create both, each with mode
  // 0700.
  const auto data = dir.path() / "share" / "VantlerHub";
  auto p = LinuxKeyProtector::in_data_dir(data);
  ASSERT_TRUE(p->store(codec::as_bytes("{\"doc\":1}")));
  EXPECT_EQ(testing::file_mode(data), 0700u);
  EXPECT_EQ(testing::file_mode(dir.path() / "share"), 0700u);
  EXPECT_EQ(testing::file_mode(data / "identity.key"), 0600u);
  EXPECT_EQ(read_file(data / "identity.key"), "{\"doc\":1}");

  auto loaded = p->load();
  // The first test rules out an error and the second rules out "nothing stored"; only then may the
  // document be read.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(text_of(**loaded), "{\"doc\":1}");

  // A second store replaces the document and does not append to it.
  ASSERT_TRUE(p->store(codec::as_bytes("second")));
  EXPECT_EQ(text_of(**p->load()), "second");
}

TEST(LinuxKeyProtector, AnEmptyFileIsADocumentLikeAnyOther) {
  TempDir dir;
  auto p = LinuxKeyProtector::in_data_dir(dir.path());
  // Storing no bytes still creates the file, so the load gives an empty document and not "nothing
  // stored".
  ASSERT_TRUE(p->store({}));
  auto loaded = p->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->empty());
}

TEST(LinuxKeyProtector, RefusesAFileOthersMayRead) {
  TempDir dir;
  auto p = LinuxKeyProtector::in_data_dir(dir.path());
  ASSERT_TRUE(p->store(codec::as_bytes("doc")));
  // The file was written with mode 0600; opening it to group and others must make the next load
  // refuse it.
  fs::permissions(p->path(), fs::perms(0644));
  auto loaded = p->load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), KeyProtectorError::Kind::secure_storage);
  EXPECT_EQ(loaded.error().display(),
            "secure storage failure: " + p->path().string() +
                " may be accessed by other users (mode 0644); only its owner may (mode 0600)");
  // The refusal leaves the file's content as it was.
  EXPECT_EQ(read_file(p->path()), "doc");
}

TEST(LinuxKeyProtector, ReadAndWriteFailuresAreIoErrors) {
  TempDir dir;
  // A regular file stands where the data folder should be, so the store can't create anything
  // below it.
  write_file(dir / "not-a-dir", "");
  auto p = LinuxKeyProtector::in_data_dir(dir.path() / "not-a-dir");
  auto stored = p->store(codec::as_bytes("doc"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), KeyProtectorError::Kind::io);
  EXPECT_EQ(stored.error().display(), "key store io: Not a directory");

  // A folder with the key file's name can't be read as a document. It must give an io error, since
  // "nothing stored" would hide that something is there.
  fs::create_directory(dir / "identity.key");
  auto q = LinuxKeyProtector::in_data_dir(dir.path());
  auto loaded = q->load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), KeyProtectorError::Kind::io);
}

TEST(LinuxKeyProtector, DescribesItsFileAndItsProtection) {
  LinuxKeyProtector p("/home/u/.local/share/VantlerHub/identity.key");
  EXPECT_EQ(p.describe(), "file:/home/u/.local/share/VantlerHub/identity.key (file mode 0600, current user only)");
}

TEST(MemoryKeyProtector, StoresAnswersAndFailsOnRequest) {
  MemoryKeyProtector p;
  EXPECT_FALSE(p.load()->has_value());
  ASSERT_TRUE(p.store(codec::as_bytes("doc")));
  EXPECT_EQ(text_of(**p.load()), "doc");
  EXPECT_EQ(p.store_count(), 1u);

  // The failure is set up in advance and returned by the store that follows, in the same wording a
  // real protector uses.
  p.fail_stores(KeyProtectorError::secure_storage("sealing refused"));
  auto stored = p.store(codec::as_bytes("other"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "secure storage failure: sealing refused");
  // The failed store must not have replaced the earlier document.
  EXPECT_EQ(text_of(**p.load()), "doc");

  p.fail_loads(KeyProtectorError::io(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(p.load().error().display(), "key store io: Permission denied");
  // nullopt ends the load failure, and loading works again.
  p.fail_loads(std::nullopt);
  EXPECT_TRUE(p.load());
}

}  // namespace
}  // namespace vhb::platform
