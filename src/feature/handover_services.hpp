#pragma once
// The services the node hands feature streams over to, each provided by its
// own subsystem when that is in the build. An empty slot keeps its feature
// answering not_supported.
#include <memory>
#include <vector>

#include "plus/folder_entry.hpp"

namespace vhb::clipboard {
class ClipboardHistory;
}

namespace vhb::feature {

class ClipboardChecks;
class FileReceiver;
class PrintService;
class CertificateMove;
class BackupReceiver;
class FolderSyncService;
class SearchIndex;
class SnippetStore;

struct HandoverServices {
  std::shared_ptr<ClipboardChecks> clipboard_checks;               // clipboard, url, continue, my_drop
  std::shared_ptr<clipboard::ClipboardHistory> clipboard_history;  // clipboard
  std::shared_ptr<FileReceiver> file_receiver;                     // my_drop
  std::shared_ptr<PrintService> print;
  std::shared_ptr<CertificateMove> cert_move;
  std::shared_ptr<BackupReceiver> photo_backup;
  std::shared_ptr<FolderSyncService> folder_sync;
  std::shared_ptr<SearchIndex> search_index;
  std::shared_ptr<SnippetStore> snippets;
};

}  // namespace vhb::feature
