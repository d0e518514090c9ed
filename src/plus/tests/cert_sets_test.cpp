/*
 * Checks the handling of certificate sets from end to end: where the roots lie, how names and ids
 * are derived, which sets a scan lists, which offers pass, which files are read for sending, how
 * an answer decodes and how a set is installed. Real certificates come from two outside programs,
 * so the reader is not tested against its own idea of the format. File tests work in temporary
 * directories, and the installation tests inject an error at a chosen step to see what is left on
 * disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "platform/civil_date.hpp"
#include "plus/cert_sets.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::plus {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t k2030 = 1'893'456'000;  // 2030-01-01T00:00:00Z

// Copies the characters into an owned vector, the form in which a CertFile holds its data.
std::vector<std::uint8_t> bytes(std::string_view s) {
  auto b = codec::as_bytes(s);
  return {b.begin(), b.end()};
}

// A DER certificate made by Python's cryptography package: `cn_type` is
// "utf8" or "bmp"; notAfter is 2030-01-01.
std::string python_cert(const std::string& cn, const std::string& cn_type, const fs::path& out) {
  // EXPECT is used here because ASSERT returns void and cannot stand in a function that returns a
  // value; a failed run shows the tool's error output.
  auto r = testing::run_process({testing::kSystemPython, testing::source_file("src/plus/tests/make_cert.py").string(),
                                 cn, cn_type, out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(out);
}

// Makes a self-signed certificate valid for one day. The key is left unencrypted so that openssl
// asks for no passphrase, and a second call with the same directory overwrites both files.
std::string openssl_cert(const std::string& subject, const fs::path& dir) {
  auto r = testing::run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                 "-nodes", "-keyout", (dir / "key.pem").string(), "-subj", subject, "-days", "1",
                                 "-outform", "DER", "-out", (dir / "cert.der").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(dir / "cert.der");
}

std::optional<CertIdentity> identity_of(const std::string& der) { return read_cert_identity(codec::as_bytes(der)); }

// The roots are compared in order because the scan lets an earlier root win over a later one. The
// environment comes in as arguments, so both platforms' rules can be tested on one machine.
TEST(CertRoots, AreAFunctionOfTheEnvironment) {
  EXPECT_EQ(windows_npki_roots(std::nullopt), (std::vector<fs::path>{"C:\\Program Files\\NPKI", "C:\\NPKI"}));
  EXPECT_EQ(windows_npki_roots("C:\\Users\\kim"),
            (std::vector<fs::path>{"C:\\Users\\kim\\AppData\\LocalLow\\NPKI", "C:\\Program Files\\NPKI", "C:\\NPKI"}));
  EXPECT_EQ(linux_npki_roots(std::nullopt, std::nullopt), std::vector<fs::path>{});
  // An empty home counts as no home: it must not yield a relative "NPKI" path.
  EXPECT_EQ(linux_npki_roots("", fs::path("/opt/certs")), std::vector<fs::path>{"/opt/certs"});
  EXPECT_EQ(linux_npki_roots("/home/kim", fs::path("/opt/certs")),
            (std::vector<fs::path>{"/home/kim/NPKI", "/opt/certs"}));
  EXPECT_EQ(linux_npki_roots("/home/kim", std::nullopt), std::vector<fs::path>{"/home/kim/NPKI"});
}

// One table drives both functions, since a folder name may hold a plain name or a list of cn= and
// ou= parts.
TEST(CertNames, FromCommonNameAndFolder) {
  struct Case {
    std::string_view text;
    std::string before_paren;
    std::string from_folder;
  };
  // For "cn=ABC()001,ou=x" the first function cuts at the parenthesis and gives "cn=ABC", while
  // the second takes the cn value first and gives "ABC". In "(only)" nothing stands before the
  // parenthesis, so the whole text stays. Only a lower-case "cn=" is recognised, so
  // "CN=upper,ou=x" comes back unchanged.
  const Case cases[] = {
      {"ABC()0012345", "ABC", "ABC"},
      {"  kim  (x)", "kim", "kim"},
      {"(only)", "(only)", "(only)"},
      {"cn=ABC()001,ou=x", "cn=ABC", "ABC"},
      {"ou=x, cn=lee ,o=y", "ou=x, cn=lee ,o=y", "lee"},
      {"CN=upper,ou=x", "CN=upper,ou=x", "CN=upper,ou=x"},
      {"xyz", "xyz", "xyz"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_before_paren(c.text), c.before_paren) << c.text;
    EXPECT_EQ(name_from_folder(c.text), c.from_folder) << c.text;
  }
}

// The id has to be stable between calls, as scan results are identified by it: 16 lower-case hex
// digits from the CA and folder names.
TEST(CertId, DependsOnlyOnTheTwoNames) {
  auto id = cert_id("yessign", "cn=kim");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id, cert_id("yessign", "cn=kim"));
  EXPECT_NE(id, cert_id("yessign", "cn=lee"));
  EXPECT_NE(cert_id("a/b", "c"), cert_id("a", "bc"));
}

TEST(CertIdentity, FromCertificatesOfIndependentTools) {
  testing::TempDir dir;
  auto made = identity_of(openssl_cert("/O=Bank/CN=ABC()0012345", dir.path()));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "ABC");
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(made->not_after);
  EXPECT_GT(*made->not_after, now);
  // The certificate runs for one day of 86,400 seconds; the bound of two days leaves room for the
  // time between making it and reading the clock.
  EXPECT_LE(*made->not_after, now + 2 * 86'400);

  auto python = identity_of(python_cert("ABC()0012345", "utf8", dir / "p.der"));
  EXPECT_EQ(python, (CertIdentity{"ABC", k2030}));
  // The common name is the same, but stored as a BMP string it yields no identity at all, not even
  // the expiry date. Input that is no certificate, or empty, ends the same way.
  EXPECT_EQ(identity_of(python_cert("ABC()0012345", "bmp", dir / "b.der")), std::nullopt);
  EXPECT_EQ(identity_of("not a certificate"), std::nullopt);
  EXPECT_EQ(identity_of(""), std::nullopt);
}

struct CertTree : ::testing::Test {
  testing::TempDir dir;
  // Writes the two files a usable set needs; without the key the folder looks like a set but must
  // not be listed.
  static void make_set(const fs::path& folder, std::string_view cert, bool with_key = true) {
    fs::create_directories(folder);
    write_file(folder / "signCert.der", cert);
    if (with_key) write_file(folder / "signPri.key", "key");
  }
};

// Eight sets are made and five are listed: "nokey" and "keydir" lack a key file, and the second
// "xyz" repeats a CA and folder already found in the first root.
TEST_F(CertTree, ScanListsUsableSetsOnceInOrder) {
  auto first = dir / "first";
  auto second = dir / "second";
  auto good = python_cert("ABC()0012345", "utf8", dir / "good.der");
  // The bytes are no certificate, yet the set is still listed: its subject then comes from the
  // folder name and its expiry is unknown.
  make_set(first / "yessign" / "USER" / "cn=ABC()001,ou=x", "random bytes");
  make_set(first / "yessign" / "USER" / "xyz", "random bytes");
  make_set(first / "yessign" / "USER" / "nokey", good, false);
  // Here the key's name exists but belongs to a directory, so a test for mere existence would
  // wrongly list the set.
  make_set(first / "yessign" / "USER" / "keydir", good, false);
  fs::create_directories(first / "yessign" / "USER" / "keydir" / "signPri.key");
  make_set(first / "crosscert" / "USER" / "real", good);
  // This certificate does expire in 2030, but its name cannot be read, so the row falls back to
  // "lee" from the folder with no expiry.
  make_set(first / "bmp" / "USER" / "cn=lee", python_cert("ABC()0012345", "bmp", dir / "bmp.der"));
  // A plain file beside the CA folders and a CA folder without USER are passed over.
  write_file(first / "loose-file", "x");
  fs::create_directories(first / "no-user");
  make_set(second / "yessign" / "USER" / "xyz", good);  // the earlier root's xyz wins
  make_set(second / "aaa" / "USER" / "other", good);

  // The root that does not exist adds nothing and does not spoil the results of the others.
  auto found = scan_npki_certs({first, second, dir / "missing"});
  std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::uint64_t>>> got;
  for (const auto& f : found) {
    got.emplace_back(f.cert.subject, f.cert.ca, f.cert.folder, f.cert.not_after);
    EXPECT_EQ(f.cert.id, cert_id(f.cert.ca, f.cert.folder));
    EXPECT_EQ(f.path.parent_path().filename(), "USER");
  }
  using Row = decltype(got)::value_type;
  // Rows are ordered by subject, then by CA: the three "ABC" rows follow as aaa, crosscert,
  // yessign. The "xyz" row shows which root won, because the second root's certificate would have
  // given "ABC" and 2030.
  EXPECT_EQ(got, (std::vector<Row>{{"ABC", "aaa", "other", k2030},
                                   {"ABC", "crosscert", "real", k2030},
                                   {"ABC", "yessign", "cn=ABC()001,ou=x", std::nullopt},
                                   {"lee", "bmp", "cn=lee", std::nullopt},
                                   {"xyz", "yessign", "xyz", std::nullopt}}));
  EXPECT_EQ(found[4].path, first / "yessign" / "USER" / "xyz");
}

// The default folder is a valid name, so a case that changes only the files can fail only because
// of them.
CertOffer offer_of(std::vector<CertFile> files, std::string folder = "cn=kim,ou=x") {
  return CertOffer{.subject = "kim", .ca = "yessign", .folder = std::move(folder), .files = std::move(files)};
}

CertFile file(std::string name, std::string_view data) { return {std::move(name), bytes(data)}; }

// Each case pairs an offer with the exact message expected, so the table also fixes which check
// speaks first.
TEST(CertOfferCheck, Table) {
  // One byte over the limit and exactly at the limit: the first must be refused, the second
  // accepted.
  const std::string big(kMaxCertFileBytes + 1, 'k');
  const std::string full(kMaxCertFileBytes, 'k');
  struct Case {
    CertOffer offer;
    std::string error;  // empty: passes
  };
  // Names are case-sensitive: "signcert.der" leads to the message about missing files, not the one
  // about unexpected files, so the required names are checked first. An empty or oversized file
  // gets the same "unexpected file" message as an unknown name.
  const Case cases[] = {
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k")}), ""},
      {offer_of(
           {file("signCert.der", "c"), file("signPri.key", full), file("kmCert.der", "c"), file("kmPri.key", "k")}),
       ""},
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k")}, ".."), "bad certificate folder name"},
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k")}, "a/b"), "bad certificate folder name"},
      {offer_of({file("signCert.der", "c")}), "a certificate needs signCert.der and signPri.key"},
      {offer_of({file("signcert.der", "c"), file("signPri.key", "k")}),
       "a certificate needs signCert.der and signPri.key"},
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k"), file("readme.txt", "r")}),
       "unexpected file readme.txt"},
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k"), file("kmCert.der", "")}),
       "unexpected file kmCert.der"},
      {offer_of({file("signCert.der", "c"), file("signPri.key", big)}), "unexpected file signPri.key"},
      {offer_of({file("signCert.der", "c"), file("signPri.key", "k"), file("signCert.der", "c")}),
       "duplicate file signCert.der"},
  };
  // A passing offer is turned into an empty string, so that passes and failures go through one
  // comparison.
  for (const auto& c : cases) {
    auto r = validate_cert_offer(c.offer);
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error) << c.offer.folder;
  }
  // Files and folder are good here, so only the empty CA name can cause the refusal.
  auto bad_ca = offer_of({file("signCert.der", "c"), file("signPri.key", "k")});
  bad_ca.ca = "";
  EXPECT_FALSE(validate_cert_offer(bad_ca));
}

// The order read is fixed by name, whatever order the files were written in: the signing pair
// first, then the km pair.
TEST_F(CertTree, ReadsTheFilesToSendInTheirOrder) {
  const std::string full(kMaxCertFileBytes, 'k');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written in this order
    std::vector<std::string> read;                           // names read, in order
    std::string error;
  };
  // A missing file is no error at this stage, nor is an empty one; validate_cert_offer judges
  // those. A file over the limit is different: it fails the whole read instead of being left out.
  const Case cases[] = {
      {"only the two needed", {{"signPri.key", "k"}, {"signCert.der", "c"}}, {"signCert.der", "signPri.key"}, ""},
      {"all four, a key of 64 KiB",
       {{"kmPri.key", full}, {"kmCert.der", "m"}, {"signPri.key", "k"}, {"signCert.der", "c"}},
       {"signCert.der", "signPri.key", "kmCert.der", "kmPri.key"},
       ""},
      {"a key one byte too large",
       {{"signCert.der", "c"}, {"signPri.key", "k"}, {"kmPri.key", full + "k"}},
       {},
       "kmPri.key is unexpectedly large"},
      {"other names are not read", {{"signCert.der", "c"}, {"readme.txt", "r"}}, {"signCert.der"}, ""},
      {"an empty file is read as it is",
       {{"signCert.der", "c"}, {"signPri.key", ""}},
       {"signCert.der", "signPri.key"},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so files from an earlier case cannot be picked up.
    const auto folder = dir / std::to_string(++n);
    fs::create_directories(folder);
    for (const auto& [name, data] : c.files) write_file(folder / name, data);
    auto read = read_cert_files(folder);
    ASSERT_EQ(read ? std::string() : read.error().display(), c.error);
    if (!read) continue;
    std::vector<std::string> names;
    for (const auto& f : *read) {
      names.push_back(f.name);
      const auto& want =
          std::find_if(c.files.begin(), c.files.end(), [&](auto& w) { return w.first == f.name; })->second;
      EXPECT_EQ(f.data, bytes(want));
    }
    EXPECT_EQ(names, c.read);
  }

  // A folder, a pipe or a dangling link under a set's name is no file to
  // send; a link to a file is read as that file.
  const auto odd = dir / "odd";
  fs::create_directories(odd / "kmCert.der");
  write_file(dir / "key", "k");
  fs::create_symlink(dir / "key", odd / "signPri.key");
  fs::create_symlink(dir / "gone", odd / "signCert.der");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that did not check the file type first would hang this test.
  ASSERT_EQ(::mkfifo((odd / "kmPri.key").c_str(), 0600), 0);
  auto read = read_cert_files(odd);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0], file("signPri.key", "k"));
  // A folder that does not exist reads as an empty list, not as an error.
  auto none = read_cert_files(dir / "missing");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::vector<CertFile>{});
}

// An unknown key is skipped and absent optional fields take their defaults, but a repeated key or
// an absent path fails the whole answer.
TEST(CertInstalledAnswer, ReadsByKeyWithDefaults) {
  // {"path": "/p"}; then with "already": true and an unknown key; then "path" twice.
  const std::vector<std::uint8_t> path_only = {0xA1, 0x64, 'p', 'a', 't', 'h', 0x62, '/', 'p'};
  const std::vector<std::uint8_t> with_more = {0xA3, 0x65, 'e', 'x',  't',  'r', 'a', 0x01, 0x67, 'a',  'l', 'r', 'e',
                                               'a',  'd',  'y', 0xF5, 0x64, 'p', 'a', 't',  'h',  0x62, '/', 'p'};
  const std::vector<std::uint8_t> path_twice = {0xA2, 0x64, 'p', 'a', 't', 'h',  0x62, '/', 'p',
                                                0x64, 'p',  'a', 't', 'h', 0x62, '/',  'q'};
  const std::vector<std::uint8_t> no_path = {0xA1, 0x67, 'a', 'l', 'r', 'e', 'a', 'd', 'y', 0xF4};
  auto decoded = codec::from_cbor<CertInstallResult>(path_only);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (CertInstallResult{"/p", std::nullopt, false}));
  decoded = codec::from_cbor<CertInstallResult>(with_more);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (CertInstallResult{"/p", std::nullopt, true}));
  EXPECT_FALSE(codec::from_cbor<CertInstallResult>(path_twice));
  EXPECT_FALSE(codec::from_cbor<CertInstallResult>(no_path));
}

// Installs into a root inside the temporary directory; the expected place is root, CA, USER, then
// the offer's folder name.
struct CertInstall : ::testing::Test {
  testing::TempDir dir;
  fs::path root() const { return dir / "NPKI"; }
  fs::path user() const { return root() / "yessign" / "USER"; }
  fs::path dest() const { return user() / "cn=kim,ou=x"; }
  static std::string today() { return platform::format_civil_date(static_cast<std::uint64_t>(std::time(nullptr))); }
  // Only the key's content varies between sets, so reading signPri.key tells which set lies in a
  // folder.
  static CertOffer set(std::string_view key) {
    return offer_of({file("signCert.der", "cert"), file("signPri.key", key)});
  }
  // A failure is recorded and an empty result returned, so the calling test carries on with its
  // other checks.
  InstalledCert install(const CertOffer& offer, const InstallFault& fault = {}) {
    auto r = install_cert_set(root(), offer, fault);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : InstalledCert{};
  }
};

// Four installations in a row: a new set, the same set again, and two changed ones, each of which
// must leave its predecessor in a backup.
TEST_F(CertInstall, KeepsEveryReplacedSet) {
  auto first = install(set("one"));
  EXPECT_EQ(first.path, dest());
  EXPECT_FALSE(first.replaced);
  EXPECT_FALSE(first.already);
  EXPECT_EQ(read_file(dest() / "signPri.key"), "one");
  // Every folder the installation created, the root included, is open to its owner alone, and so
  // are the files.
  for (const auto& p : {root(), root() / "yessign", user(), dest()}) EXPECT_EQ(testing::file_mode(p), 0700u) << p;
  for (const auto& p : {dest() / "signCert.der", dest() / "signPri.key"}) EXPECT_EQ(testing::file_mode(p), 0600u) << p;

  // A file that is not part of the offer does not make the set count as changed: the second
  // installation reports it as already there and moves nothing.
  write_file(dest() / "extra", "left alone");
  auto again = install(set("one"));
  EXPECT_TRUE(again.already);
  EXPECT_FALSE(again.replaced);
  EXPECT_FALSE(fs::exists(user() / ("cn=kim,ou=x.backup-" + today())));

  auto changed = install(set("two"));
  EXPECT_FALSE(changed.already);
  EXPECT_EQ(changed.replaced, user() / ("cn=kim,ou=x.backup-" + today()));
  EXPECT_EQ(read_file(*changed.replaced / "signPri.key"), "one");
  EXPECT_EQ(read_file(dest() / "signPri.key"), "two");

  auto third = install(set("three"));
  // The first backup of the day has taken the plain name, so the next one gets " (2)" before the
  // suffix and the older backup survives.
  EXPECT_EQ(third.replaced, user() / ("cn=kim,ou=x (2).backup-" + today()));
  EXPECT_EQ(read_file(*third.replaced / "signPri.key"), "two");
  EXPECT_EQ(read_file(dest() / "signPri.key"), "three");
  // The staging folder sits beside the destination and must be gone after a successful
  // installation.
  EXPECT_FALSE(fs::exists(user() / ".cn=kim,ou=x.incoming"));
}

// Whatever occupies the destination is kept, not deleted: here the backup path names a plain file
// instead of a folder.
TEST_F(CertInstall, AFileInTheWayIsMovedAsideToo) {
  fs::create_directories(user());
  write_file(dest(), "a stray file");
  auto r = install(set("one"));
  ASSERT_TRUE(r.replaced);
  EXPECT_EQ(read_file(*r.replaced), "a stray file");
  EXPECT_EQ(read_file(dest() / "signPri.key"), "one");
}

TEST_F(CertInstall, AFailureAtAnyStepLeavesThePreviousSetWhole) {
  for (auto step : {InstallStep::CreateStaging, InstallStep::WriteFile, InstallStep::MoveAside, InstallStep::MoveIn}) {
    SCOPED_TRACE(static_cast<int>(step));
    // A new directory for each step keeps the remains of one failure out of the next round.
    testing::TempDir fresh;
    auto r = install_cert_set(fresh / "NPKI", set("old"));
    ASSERT_TRUE(r);
    auto at = r->path;
    // The callback is asked at each step and returns an error only at the chosen one; that same
    // error code must reach the caller unchanged.
    auto failed = install_cert_set(fresh / "NPKI", set("new"), [step](InstallStep now) {
      return now == step ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_space_on_device));
    // The hardest case is MoveIn, where the old set may already have been moved aside and must be
    // back in its place when the call returns.
    EXPECT_EQ(read_file(at / "signPri.key"), "old");
    EXPECT_EQ(read_file(at / "signCert.der"), "cert");
    // The next installation clears what the failed one left and succeeds.
    auto next = install_cert_set(fresh / "NPKI", set("new"));
    ASSERT_TRUE(next);
    EXPECT_EQ(read_file(at / "signPri.key"), "new");
    // Despite the earlier failure the old set is still replaced in the normal way and ends up
    // whole in the backup.
    ASSERT_TRUE(next->replaced);
    EXPECT_EQ(read_file(*next->replaced / "signPri.key"), "old");
  }
}

}  // namespace
}  // namespace vhb::plus
