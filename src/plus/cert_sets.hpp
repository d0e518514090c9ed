#pragma once
// NPKI certificate sets: where this computer keeps them, listing them with the
// holder's name and expiry read from the signing certificate, checking a set
// in transit and installing a received one without losing the set it replaces.
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "session/extended_error.hpp"
#include "plus/cert_records.hpp"

namespace vhb::plus {

inline constexpr std::size_t kMaxCertFileBytes = 65'536;

// One set found on this computer.
struct FoundCert {
  LocalCert cert{};
  std::filesystem::path path{};  // the set's folder
  bool operator==(const FoundCert&) const = default;
};

struct CertFile {
  std::string name{};
  std::vector<std::uint8_t> data{};
  bool operator==(const CertFile&) const = default;
};

struct CertOffer {
  std::string subject{};
  std::string ca{};
  std::optional<std::uint64_t> not_after{};
  std::string folder{};
  std::vector<CertFile> files{};
  bool operator==(const CertOffer&) const = default;
};

constexpr auto codec_record(codec::tag<CertFile>) {
  return codec::record<CertFile>("CertFile", codec::field("name", &CertFile::name),
                                 codec::field("data", &CertFile::data));
}

constexpr auto codec_record(codec::tag<CertOffer>) {
  // The sender writes the keys in this order; a reader takes them in any order.
  return codec::record<CertOffer>(
      "CertOffer", codec::field("ca", &CertOffer::ca), codec::field("folder", &CertOffer::folder),
      codec::field("subject", &CertOffer::subject), codec::field("not_after", &CertOffer::not_after),
      codec::field("files", &CertOffer::files));
}

struct CertIdentity {
  std::string name{};
  std::optional<std::uint64_t> not_after{};
  bool operator==(const CertIdentity&) const = default;
};

// The roots where Windows keeps sets: the user's LocalLow folder when
// `userprofile` is given, then the two machine-wide folders.
std::vector<std::filesystem::path> windows_npki_roots(const std::optional<std::string>& userprofile);
// The roots on Linux: "$HOME/NPKI" (left out when HOME is unset or empty),
// then the certificate locator's folder when there is one.
std::vector<std::filesystem::path> linux_npki_roots(const std::optional<std::string>& home,
                                                    const std::optional<std::filesystem::path>& locator_folder);
// This computer's roots, from the environment.
std::vector<std::filesystem::path> npki_roots(const std::optional<std::filesystem::path>& locator_folder = {});
// Where received sets go: the first root.
std::optional<std::filesystem::path> npki_install_root(const std::optional<std::filesystem::path>& locator_folder = {});

// Every set under `roots`, an earlier root winning over a later one holding
// the same ca/folder, sorted by subject then ca (byte-wise, stable).
std::vector<FoundCert> scan_npki_certs(const std::vector<std::filesystem::path>& roots,
                                       std::source_location caller = std::source_location::current());

// The holder and expiry of a DER signing certificate; none when it does not
// parse or its first commonName is not a usable UTF-8 string type.
std::optional<CertIdentity> read_cert_identity(std::span<const std::uint8_t> der);

std::string name_before_paren(std::string_view text);
std::string name_from_folder(std::string_view folder);
// 16 lower-case hex digits of BLAKE3("{ca}/{folder}").
std::string cert_id(std::string_view ca, std::string_view folder);

// The files of the set in `folder` to send, in their reading order: those of
// the four names that are regular files, each read whole. A file that cannot
// be read, or one over 64 KiB, ends it ("io: ...", "NAME is unexpectedly large").
session::ExtendedResult<std::vector<CertFile>> read_cert_files(const std::filesystem::path& folder);

session::ExtendedResult<void> validate_cert_offer(const CertOffer& offer);

enum class InstallStep { CreateStaging, WriteFile, MoveAside, MoveIn };

struct InstalledCert {
  std::filesystem::path path{};
  std::optional<std::filesystem::path> replaced{};
  bool already = false;
};

// Lets a test fail an installation at one step with the error it returns.
using InstallFault = std::function<std::error_code(InstallStep)>;

// "{name} · {ca}", then " · ~{date}" when the end of validity is known.
std::string cert_label(std::string_view name, std::string_view ca, std::optional<std::uint64_t> not_after);

// Writes and flushes the new set beside its folder first, then moves the old
// set aside as "{folder}.backup-DATE" (or the next free name) and renames the
// new one in; folders are made 0700 and files 0600. A failure leaves the
// previous set whole at its folder, or back there after a failed final move.
// Expects an offer that passed validate_cert_offer.
boost::system::result<InstalledCert, std::error_code> install_cert_set(const std::filesystem::path& root,
                                                                       const CertOffer& offer,
                                                                       const InstallFault& fault = {});

}  // namespace vhb::plus
