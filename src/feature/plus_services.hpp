#pragma once
// What the search, snippets and certificate-move features ask of the search
// subsystem: its file index, its snippet store and its certificate-set move.
// That subsystem provides them; a feature whose slot is empty answers
// not_supported.
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "identity/device_info.hpp"
#include "plus/folder_entry.hpp"
#include "plus/search_results.hpp"
#include "plus/snippet.hpp"
#include "rt/task.hpp"
#include "session/extended_error.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature {

class CertificateLocator;

struct IndexRefresh {
  std::uint64_t indexed = 0;  // files in the index
  bool truncated = false;     // the index stopped at its own limits
};

// Blocking: called on the worker pool. Guards itself; several searches may run at once.
class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  virtual IndexRefresh refresh(const std::vector<plus::SharedFolder>& folders) = 0;
  // At most `limit` hits, best first; `now` in whole seconds since 1970.
  virtual std::vector<plus::Hit> query(std::string_view text, std::uint32_t limit, std::uint64_t now) = 0;
};

// Blocking: called on the worker pool. Serialises its own merges.
class SnippetStore {
 public:
  virtual ~SnippetStore() = default;
  // How many snippets the merge changed, or why the store was not saved.
  virtual boost::system::result<std::uint64_t, std::error_code> merge(std::vector<plus::Snippet> received) = 0;
  // Every snippet, deleted ones included.
  virtual std::vector<plus::Snippet> snapshot() const = 0;
};

// A certificate set offered by another device, as far as the local user is
// asked about it; `payload` is the offer as the move service read it.
struct CertOffer {
  std::string detail;
  std::vector<std::uint8_t> payload;
};

struct CertInstalled {
  std::string subject;
  std::string ca;
  std::string path;
  std::optional<std::string> replaced;
  bool already = false;
  bool operator==(const CertInstalled&) const = default;
};

// The receiving side of a certificate-set move, in two steps around the
// local user's consent: read the offer, then (allowed) store the set and
// answer on the stream, which it then ends. `store` is the certificate
// store of the moment (slot 10); an offer it cannot take is refused early.
class CertificateMove {
 public:
  virtual ~CertificateMove() = default;
  virtual rt::Task<session::ExtendedResult<CertOffer>> read_offer(session::SessionStream& stream,
                                                                  identity::DeviceInfo peer,
                                                                  std::shared_ptr<CertificateLocator> store) = 0;
  virtual rt::Task<session::ExtendedResult<CertInstalled>> install(session::SessionStream stream,
                                                                   identity::DeviceInfo peer, CertOffer offer,
                                                                   std::shared_ptr<CertificateLocator> store) = 0;
};

}  // namespace vhb::feature
