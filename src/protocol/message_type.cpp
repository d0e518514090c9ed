/*
 * Maps message types to their names and checks raw codes, both by a linear scan of one constant
 * table. A code that has no row is refused with a text, so a type missing from the table cannot be
 * received even if the enum declares it.
 */
#include "protocol/message_type.hpp"

#include <fmt/format.h>

#include <array>

namespace vhb::protocol {

namespace {

struct Entry {
  MessageType type;
  std::string_view name;
};

// Stringizing the enumerator keeps type and name in step: VHB_MT(Ping) gives MessageType::Ping and
// "Ping".
#define VHB_MT(n) \
  Entry { MessageType::n, #n }
// A new type needs a row here and a higher kMessageTypeCount. Too many rows do not compile, but
// too few leave zeroed rows, and code 0 would then pass the check.
constexpr std::array<Entry, kMessageTypeCount> kTable = {
    VHB_MT(Hello),
    VHB_MT(SessionAccept),
    VHB_MT(Ping),
    VHB_MT(Pong),
    VHB_MT(Close),
    VHB_MT(Error),
    VHB_MT(StreamHeader),
    VHB_MT(PairConfirm),
    VHB_MT(PairDone),
    VHB_MT(FileOffer),
    VHB_MT(FileAccept),
    VHB_MT(FileReject),
    VHB_MT(FileChunk),
    VHB_MT(FileEnd),
    VHB_MT(FileVerified),
    VHB_MT(TransferComplete),
    VHB_MT(FileCancel),
    VHB_MT(FileSmall),
    VHB_MT(FileLane),
    VHB_MT(FileBatch),
    VHB_MT(Clipboard),
    VHB_MT(UrlOpen),
    VHB_MT(Continue),
    VHB_MT(DropPush),
    VHB_MT(Ack),
    VHB_MT(PrintQuery),
    VHB_MT(Printers),
    VHB_MT(PrintSubmit),
    VHB_MT(PrintData),
    VHB_MT(PrintResult),
    VHB_MT(FbList),
    VHB_MT(FbEntries),
    VHB_MT(FbFetch),
    VHB_MT(FbData),
    VHB_MT(FbEnd),
    VHB_MT(FbRoots),
    VHB_MT(Notify),
    VHB_MT(NotifyReply),
    VHB_MT(NotifyDismiss),
    VHB_MT(InputReady),
    VHB_MT(InputEvents),
    VHB_MT(CamStart),
    VHB_MT(CamFrame),
    VHB_MT(CamStop),
    VHB_MT(CertOffer),
    VHB_MT(CertInstalled),
    VHB_MT(BackupHave),
    VHB_MT(BackupWant),
    VHB_MT(BlobStart),
    VHB_MT(BlobData),
    VHB_MT(BlobEnd),
    VHB_MT(BackupDone),
    VHB_MT(FindRequest),
    VHB_MT(FindResult),
    VHB_MT(SyncManifest),
    VHB_MT(SyncPlan),
    VHB_MT(SyncDone),
    VHB_MT(SearchQuery),
    VHB_MT(SearchResults),
    VHB_MT(SnippetsSync),
    VHB_MT(SnippetsMerged),
    VHB_MT(LockRequest),
    VHB_MT(LockDone),
};
#undef VHB_MT

}  // namespace

boost::system::result<MessageType, std::string> check_message_code(std::uint16_t code) {
  for (const auto& e : kTable)
    if (code_of(e.type) == code) return e.type;
  // Returning a string selects the error side of the result; 0x0400, for one, gives "unknown
  // message type 0x0400".
  return fmt::format("unknown message type 0x{:04x}", code);
}

std::string_view message_kind_name(MessageType t) {
  for (const auto& e : kTable)
    if (e.type == t) return e.name;
  return "Unknown";
}

}  // namespace vhb::protocol
