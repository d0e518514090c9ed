/*
 * Locates certificate sets laid out as root/ca/USER/folder, lists them, reads one for sending and
 * installs a received one. The root builders feed both directions: the scan walks the whole list,
 * while an installation goes to its first entry. A path from the scan can be handed to
 * read_cert_files, and on the receiving side validate_cert_offer has to run before
 * install_cert_set, which joins the offer's names into paths without looking at them again. No
 * state is kept between calls; everything lives in the file system, so the order of writes,
 * flushes and renames carries the guarantees.
 */
#include "plus/cert_sets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/civil_date.hpp"
#include "platform/file_names.hpp"
#include "platform/unique_fd.hpp"
#include "rt/network_thread.hpp"

namespace vhb::plus {
namespace fs = std::filesystem;

namespace {

// Both the order in which read_cert_files returns files and the full list of names
// validate_cert_offer accepts, so a name added here changes sending and receiving together.
constexpr std::array<std::string_view, 4> kSetFiles = {"signCert.der", "signPri.key", "kmCert.der", "kmPri.key"};

// An unset variable gives none, but one set to nothing gives an empty string, which
// linux_npki_roots filters out itself.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// An empty file gives an empty vector; none means that it could not be opened or that reading
// broke off.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Reads errno at the moment of the call, so nothing that may change it can come between the failed
// call and this one. In "return last_error()" the value is built before a local UniqueFd closes.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Used here on folders: flushing a folder makes the names in it durable, which flushing the files
// alone does not promise.
std::error_code fsync_path(const fs::path& path, int flags) {
  platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.open()) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

// O_EXCL refuses a name that already exists, links included, so the key is never written into a
// file somebody else created with wider rights.
std::error_code write_private_file(const fs::path& path, std::span<const std::uint8_t> data) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.open()) return last_error();
  // The umask may have narrowed the mode; never let it widen past 0600 either.
  if (::fchmod(fd.get(), 0600) != 0) return last_error();
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 4096 of 5000 go out first, the next round starts at
  // offset 4096 and asks for 904.
  while (done < data.size()) {
    auto n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

// Creates `dir` and its missing parents as 0700 folders.
std::error_code make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  // Ends the recursion at the first folder that exists; its mode is left as it is. The root is its
  // own parent, which the next condition catches.
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto err = make_private_dirs(dir.parent_path())) return err;
  }
  // EEXIST is accepted because another process may have created the folder since the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

// Compares each offered file byte for byte; other files in the folder have no influence. lstat
// keeps a link at `dest` from counting as an installed set.
bool already_installed(const fs::path& dest, const CertOffer& offer) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return std::all_of(offer.files.begin(), offer.files.end(), [&](const CertFile& file) {
    auto have = read_whole(dest / file.name);
    return have && *have == file.data;
  });
}

}  // namespace

std::vector<fs::path> windows_npki_roots(const std::optional<std::string>& userprofile) {
  std::vector<fs::path> roots;
  if (userprofile) roots.emplace_back(*userprofile + "\\AppData\\LocalLow\\NPKI");
  roots.emplace_back("C:\\Program Files\\NPKI");
  roots.emplace_back("C:\\NPKI");
  return roots;
}

std::vector<fs::path> linux_npki_roots(const std::optional<std::string>& home,
                                       const std::optional<fs::path>& locator_folder) {
  std::vector<fs::path> roots;
  if (home && !home->empty()) roots.push_back(fs::path(*home) / "NPKI");
  // Paths are compared by their elements, not by what they lead to, so two spellings of one folder
  // can both stay in the list.
  if (locator_folder && !locator_folder->empty() &&
      std::find(roots.begin(), roots.end(), *locator_folder) == roots.end()) {
    roots.push_back(*locator_folder);
  }
  return roots;
}

std::vector<fs::path> npki_roots(const std::optional<fs::path>& locator_folder) {
  return linux_npki_roots(env("HOME"), locator_folder);
}

// With HOME=/home/a this is /home/a/NPKI; without HOME it is the locator's folder, and none when
// that is missing too. The folder need not exist yet, since install_cert_set creates it.
std::optional<fs::path> npki_install_root(const std::optional<fs::path>& locator_folder) {
  auto roots = npki_roots(locator_folder);
  if (roots.empty()) return std::nullopt;
  return roots.front();
}

// "Holder(01)" gives "Holder". Without a parenthesis, find returns npos and substr keeps
// everything; "(01)" has nothing in front, so the whole text is used instead of an empty name.
std::string name_before_paren(std::string_view text) {
  auto name = trim(text.substr(0, text.find('(')));
  if (name.empty()) name = trim(text);
  return std::string(name);
}

// Takes the first comma-separated piece starting with a lower-case "cn=": "ou=x,
// cn=Holder(01),c=kr" gives "Holder". With no such piece the whole folder name goes through
// name_before_paren.
std::string name_from_folder(std::string_view folder) {
  std::string_view rest = folder;
  while (true) {
    auto comma = rest.find(',');
    auto piece = trim(rest.substr(0, comma));
    if (piece.starts_with("cn=")) return name_before_paren(piece.substr(3));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return name_before_paren(folder);
}

std::string cert_id(std::string_view ca, std::string_view folder) {
  std::string text;
  text.append(ca).append("/").append(folder);
  auto digest = crypto::blake3_hash(std::string_view(text));
  return codec::lower_hex(std::span<const std::uint8_t>(digest.data(), 8));
}

std::optional<CertIdentity> read_cert_identity(std::span<const std::uint8_t> der) {
  // d2i_X509 advances the pointer it is given, hence the separate variable.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::nullopt;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  if (subject == nullptr) return std::nullopt;
  // The entries come in RDN order, and the attributes of one RDN in order.
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  if (value == nullptr) return std::nullopt;
  // Only string types whose bytes can be taken as UTF-8 unchanged pass. Others, such as the
  // two-byte BMPString, give none, and the scan then falls back to the folder name.
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING: break;
    default: return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<std::size_t>(ASN1_STRING_length(value)));
  // The type tag is only the certificate's claim, so the bytes are checked as well.
  if (!codec::is_valid_utf8(text)) return std::nullopt;
  CertIdentity identity{.name = name_before_paren(text)};
  std::tm tm{};
  if (const ASN1_TIME* end = X509_get0_notAfter(cert.get()); end != nullptr && ASN1_TIME_to_tm(end, &tm) == 1) {
    // The broken-down time is in GMT; timegm reads it so, where mktime would shift it by the local
    // zone. A date before 1970 leaves the expiry empty but keeps the name.
    auto seconds = ::timegm(&tm);
    if (seconds >= 0) identity.not_after = static_cast<std::uint64_t>(seconds);
  }
  return identity;
}

std::vector<FoundCert> scan_npki_certs(const std::vector<fs::path>& roots, std::source_location caller) {
  rt::forbid_on_network_thread("plus::scan_npki_certs", caller);
  std::vector<FoundCert> found;
  for (const auto& root : roots) {
    std::error_code ec;
    // A missing or unreadable root sets `ec`, which skips the loop and moves on to the next root.
    for (fs::directory_iterator cas(root, ec), end; !ec && cas != end; cas.increment(ec)) {
      // Has its own error code, so an entry without a USER folder is passed over without ending
      // the walk of its root.
      std::error_code user_ec;
      for (fs::directory_iterator sets(cas->path() / "USER", user_ec); !user_ec && sets != end;
           sets.increment(user_ec)) {
        const fs::path& dir = sets->path();
        auto sign_cert = read_whole(dir / "signCert.der");
        std::error_code key_ec;
        // The private key only has to be there as a regular file; listing never opens it.
        if (!sign_cert || !fs::is_regular_file(dir / "signPri.key", key_ec)) continue;
        // The record carries the names as valid UTF-8, while FoundCert::path keeps them as they
        // are on disk, so the set can still be opened.
        LocalCert cert{.ca = codec::utf8_lossy(cas->path().filename().string()),
                       .folder = codec::utf8_lossy(dir.filename().string())};
        if (auto identity = read_cert_identity(*sign_cert)) {
          cert.subject = identity->name;
          cert.not_after = identity->not_after;
        } else {
          cert.subject = name_from_folder(cert.folder);
        }
        cert.id = cert_id(cert.ca, cert.folder);
        bool seen = std::any_of(found.begin(), found.end(), [&](const FoundCert& f) { return f.cert.id == cert.id; });
        if (!seen) found.push_back({.cert = std::move(cert), .path = dir});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const FoundCert& a, const FoundCert& b) {
    if (a.cert.subject != b.cert.subject) return a.cert.subject < b.cert.subject;
    return a.cert.ca < b.cert.ca;
  });
  return found;
}

std::string cert_label(std::string_view name, std::string_view ca, std::optional<std::uint64_t> not_after) {
  std::string label;
  label.append(name).append(" \u00b7 ").append(ca);
  // Tests whether an expiry is known, not its value: 0 still gets a date.
  if (not_after) label.append(" \u00b7 ~").append(platform::format_civil_date(*not_after));
  return label;
}

session::ExtendedResult<std::vector<CertFile>> read_cert_files(const fs::path& folder) {
  std::vector<CertFile> files;
  for (auto name : kSetFiles) {
    const fs::path path = folder / name;
    struct stat st {};
    // A name that is absent or not a regular file is skipped, so the result can lack files or be
    // empty. Once past this check, a failure to open or read ends the whole call.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Not blocking: should the name turn into a pipe meanwhile, the open
    // must not wait for a writer.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.open()) return session::ExtendedError::io(last_error());
    // Looks at the opened file itself, as the name may have come to mean something else since the
    // stat.
    if (::fstat(fd.get(), &st) != 0) return session::ExtendedError::io(last_error());
    if (!S_ISREG(st.st_mode)) continue;
    // One byte past the limit tells a file that is too large, whatever its size says.
    std::vector<std::uint8_t> data(kMaxCertFileBytes + 1);
    std::size_t got = 0;
    // Stops at the end of the file or when the buffer is full: 65,536 bytes leave one free and the
    // next read returns 0, while 65,537 fill it and are refused below.
    while (got < data.size()) {
      const auto n = ::read(fd.get(), data.data() + got, data.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return session::ExtendedError::io(last_error());
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > kMaxCertFileBytes) return session::ExtendedError::failed(std::string(name) + " is unexpectedly large");
    data.resize(got);
    files.push_back({std::string(name), std::move(data)});
  }
  return files;
}

session::ExtendedResult<void> validate_cert_offer(const CertOffer& offer) {
  // Both names become path components under the install root.
  if (!platform::is_safe_name(offer.ca) || !platform::is_safe_name(offer.folder)) {
    return session::ExtendedError::failed("bad certificate folder name");
  }
  auto has = [&](std::string_view name) {
    return std::any_of(offer.files.begin(), offer.files.end(), [&](const CertFile& f) { return f.name == name; });
  };
  if (!has("signCert.der") || !has("signPri.key")) {
    return session::ExtendedError::failed("a certificate needs signCert.der and signPri.key");
  }
  for (auto it = offer.files.begin(); it != offer.files.end(); ++it) {
    bool known = std::find(kSetFiles.begin(), kSetFiles.end(), it->name) != kSetFiles.end();
    if (!known || it->data.empty() || it->data.size() > kMaxCertFileBytes) {
      return session::ExtendedError::failed("unexpected file " + it->name);
    }
    // Searches only the entries before this one, so a file does not match itself. A repeated name
    // would otherwise fail halfway through staging, at the O_EXCL open.
    if (std::any_of(offer.files.begin(), it, [&](const CertFile& f) { return f.name == it->name; })) {
      return session::ExtendedError::failed("duplicate file " + it->name);
    }
  }
  return {};
}

boost::system::result<InstalledCert, std::error_code> install_cert_set(const fs::path& root, const CertOffer& offer,
                                                                       const InstallFault& fault) {
  auto failing = [&](InstallStep step) { return fault ? fault(step) : std::error_code{}; };
  const fs::path user = root / offer.ca / "USER";
  const fs::path dest = user / offer.folder;
  // Receiving the same set again changes nothing on disk and makes no backup.
  if (already_installed(dest, offer)) return InstalledCert{.path = dest, .already = true};

  // The new set is written whole and flushed beside its folder before the old
  // one moves: a failure up to the final rename leaves the old set in place.
  const fs::path staging = user / ("." + offer.folder + ".incoming");
  std::error_code ignored;
  // Clears what an interrupted attempt left behind; a leftover file would make write_private_file
  // fail with EEXIST, which is also how a failed removal shows up.
  fs::remove_all(staging, ignored);
  if (auto ec = failing(InstallStep::CreateStaging)) return ec;
  if (auto ec = make_private_dirs(staging)) return ec;
  for (const auto& file : offer.files) {
    if (auto ec = failing(InstallStep::WriteFile)) return ec;
    if (auto ec = write_private_file(staging / file.name, file.data)) return ec;
  }
  // The files are flushed one by one as they are written; this makes their names in the staging
  // folder durable before it is renamed.
  if (auto ec = fsync_path(staging, O_RDONLY | O_DIRECTORY)) return ec;

  InstalledCert result{.path = dest};
  if (platform::something_at(dest)) {
    auto today = platform::format_civil_date(static_cast<std::uint64_t>(std::time(nullptr)));
    auto backup = platform::first_free_path(user / (offer.folder + ".backup-" + today));
    if (auto ec = failing(InstallStep::MoveAside)) return ec;
    if (::rename(dest.c_str(), backup.c_str()) != 0) return last_error();
    // Set only once the old set has really moved, because the rollback below relies on it.
    result.replaced = backup;
  }
  // An injected error takes the same path as a failed rename, so it runs the rollback too.
  std::error_code move_in = failing(InstallStep::MoveIn);
  if (!move_in && ::rename(staging.c_str(), dest.c_str()) != 0) move_in = last_error();
  if (move_in) {
    // Put the previous set back where its users look for it.
    if (result.replaced) ::rename(result.replaced->c_str(), dest.c_str());
    return move_in;
  }
  // Both renames happen inside `user`, so one flush of that folder covers them.
  if (auto ec = fsync_path(user, O_RDONLY | O_DIRECTORY)) return ec;
  return result;
}

}  // namespace vhb::plus
