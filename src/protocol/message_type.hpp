#pragma once
// The closed set of message types: a 16-bit code whose high byte names the
// feature family. A number becomes a MessageType only through check_message_code.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::protocol {

enum class MessageType : std::uint16_t {
  // 0x00 session control
  Hello = 0x0001,
  SessionAccept = 0x0002,
  Ping = 0x0003,
  Pong = 0x0004,
  Close = 0x0005,
  Error = 0x0006,
  StreamHeader = 0x0007,
  // 0x01 pairing
  PairConfirm = 0x0101,
  PairDone = 0x0102,
  // 0x02 file transfer
  FileOffer = 0x0201,
  FileAccept = 0x0202,
  FileReject = 0x0203,
  FileChunk = 0x0204,
  FileEnd = 0x0205,
  FileVerified = 0x0206,
  TransferComplete = 0x0207,
  FileCancel = 0x0208,
  FileSmall = 0x0209,
  FileLane = 0x020A,
  FileBatch = 0x020B,
  // 0x03 clipboard, links, continue, drop box
  Clipboard = 0x0301,
  UrlOpen = 0x0302,
  Continue = 0x0303,
  DropPush = 0x0304,
  Ack = 0x03FF,
  // 0x04 printing
  PrintQuery = 0x0401,
  Printers = 0x0402,
  PrintSubmit = 0x0403,
  PrintData = 0x0404,
  PrintResult = 0x0405,
  // 0x05 file browser
  FbList = 0x0501,
  FbEntries = 0x0502,
  FbFetch = 0x0503,
  FbData = 0x0504,
  FbEnd = 0x0505,
  FbRoots = 0x0506,
  // 0x06 notifications
  Notify = 0x0601,
  NotifyReply = 0x0602,
  NotifyDismiss = 0x0603,
  // 0x07 remote input
  InputReady = 0x0701,
  InputEvents = 0x0702,
  // 0x08 camera
  CamStart = 0x0801,
  CamFrame = 0x0802,
  CamStop = 0x0803,
  // 0x09 certificates
  CertOffer = 0x0901,
  CertInstalled = 0x0902,
  // 0x0A backup and blobs
  BackupHave = 0x0A01,
  BackupWant = 0x0A02,
  BlobStart = 0x0A03,
  BlobData = 0x0A04,
  BlobEnd = 0x0A05,
  BackupDone = 0x0A06,
  // 0x0B find device
  FindRequest = 0x0B01,
  FindResult = 0x0B02,
  // 0x0C folder sync
  SyncManifest = 0x0C01,
  SyncPlan = 0x0C02,
  SyncDone = 0x0C06,
  // 0x0D search
  SearchQuery = 0x0D01,
  SearchResults = 0x0D02,
  // 0x0E snippets
  SnippetsSync = 0x0E01,
  SnippetsMerged = 0x0E02,
  // 0x0F remote lock
  LockRequest = 0x0F01,
  LockDone = 0x0F02,
};

inline constexpr std::size_t kMessageTypeCount = 63;

// The type with this code, or the text "unknown message type 0x" and four lower-case hex digits.
boost::system::result<MessageType, std::string> check_message_code(std::uint16_t code);

// The member's name as written above ("SessionAccept").
std::string_view message_kind_name(MessageType t);

constexpr std::uint16_t code_of(MessageType t) { return static_cast<std::uint16_t>(t); }

}  // namespace vhb::protocol
