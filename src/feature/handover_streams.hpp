#pragma once
// Features whose work is another subsystem's: search and snippets, answered
// here from the search index and the snippet store, and print, certificate
// move, photo backup and folder sync, whose services own the whole exchange
// on the stream. Each outcome becomes one event.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/feature_call.hpp"
#include "plus/folder_entry.hpp"
#include "rt/task.hpp"

namespace vhb::print {
class PrintBackend;
}

namespace vhb::feature {

class BackupReceiver;
class CertificateLocator;
class CertificateMove;
class ConsentPrompt;
class FolderSyncService;
using PrintBackend = print::PrintBackend;
class PrintService;
class SearchIndex;
class SnippetStore;

inline constexpr std::size_t kMaxSearchQueryChars = 200;
inline constexpr std::uint32_t kDefaultSearchLimit = 20;
inline constexpr std::uint32_t kMaxSearchLimit = 50;
inline constexpr std::size_t kMaxSyncedSnippets = 4000;
inline constexpr std::string_view kEmptyQueryText = "empty query";
inline constexpr std::string_view kTooManySnippetsText = "too many snippets";

// The query as the index gets it: control characters (C0, line feed
// included, DEL, C1) dropped, at most 200 characters kept.
std::string clean_search_query(std::string_view query);
// Absent: 20; then within 1..50.
std::uint32_t search_limit(std::optional<std::uint32_t> asked);

rt::Task<void> serve_search_stream(FeatureCall& call, std::vector<plus::SharedFolder> folders,
                                   std::shared_ptr<SearchIndex> index);
rt::Task<void> serve_snippets_stream(FeatureCall& call, std::shared_ptr<SnippetStore> store);
rt::Task<void> serve_print_handover(FeatureCall& call, PrintService& service, std::shared_ptr<PrintBackend> backend);
// Asks the local user (slot 6) about the offered set before it is stored.
rt::Task<void> serve_cert_move_handover(FeatureCall& call, CertificateMove& move, ConsentPrompt& consent,
                                        std::shared_ptr<CertificateLocator> store);
rt::Task<void> serve_photo_backup_handover(FeatureCall& call, BackupReceiver& receiver);
rt::Task<void> serve_folder_sync_handover(FeatureCall& call, FolderSyncService& sync);

// The dispatcher's entries: the context's services, or not_supported while
// the subsystem providing one is not in the build.
rt::Task<void> serve_search(FeatureCall& call);
rt::Task<void> serve_snippets(FeatureCall& call);
rt::Task<void> serve_print(FeatureCall& call);
rt::Task<void> serve_cert_move(FeatureCall& call);
rt::Task<void> serve_photo_backup(FeatureCall& call);
rt::Task<void> serve_folder_sync(FeatureCall& call);

}  // namespace vhb::feature
