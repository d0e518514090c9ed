#pragma once
// One call of the local API: a method of the table of 74 and its params.
// Requests arrive as parsed JSON, {"method": name, "params": {...}} or
// [name, params], from an IPC client or from the desktop's web view, and the
// desktop writes them back as JSON for an agent in another process.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <variant>

#include "agent/request_params.hpp"
#include "codec/error.hpp"

namespace vhb::agent {

// The alternatives in the order of the method table: a request's index is its method's.
using RequestValue = std::variant<
    req::Status, req::GetState, req::Discovered, req::CreatePairingOffer, req::PairWith, req::RespondPairing,
    req::Disconnect, req::RespondConsent, req::SharedFolders, req::SetSharedFolders, req::Browse, req::FetchShared,
    req::SendNotification, req::ReplyNotification, req::DismissNotification, req::InputStart, req::InputEvents,
    req::InputStop, req::CameraStart, req::CameraStop, req::CameraWebcamUrl, req::SendFiles, req::CancelTransfer,
    req::SendClipboard, req::SendUrl, req::SendContinue, req::DropText, req::DropFiles, req::MyDrop,
    req::RemoveDropItem, req::OpenPath, req::SetGrant, req::RenameDevice, req::SetBlocked, req::Revoke, req::RenameSelf,
    req::ListPrinters, req::PrintFile, req::LocalCerts, req::SendCert, req::Backup, req::FindDevice, req::SyncFolders,
    req::SetSyncFolders, req::SyncNow, req::Search, req::DocumentPreview, req::JoinWifi, req::CreateShareLink,
    req::CancelShareLink, req::LockDevice, req::PresenceLock, req::SetPresenceLock, req::Policy, req::TeamEnroll,
    req::TeamApply, req::TeamLeave, req::AuditRecent, req::AuditVerify, req::SetAudit, req::Snippets, req::SaveSnippet,
    req::DeleteSnippet, req::SyncSnippets, req::ClipboardHistory, req::SetClipboardHistory, req::TransferHistory,
    req::RemoveTransferHistory, req::ClearTransferHistory, req::TransferHistoryStatus, req::SetTransferHistory,
    req::ResendTransfer, req::HistoryHasPath, req::Shutdown>;

inline constexpr std::size_t kMethodCount = std::variant_size_v<RequestValue>;

template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... A>
struct is_alternative<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};

// The params of one of the 74 methods.
template <class T>
concept RequestParams = is_alternative<T, RequestValue>::value;

// Where a request comes from. The two read alike but for one rule: an input
// event in array form whose tag is unknown may carry values from an IPC
// client, none from the desktop.
enum class Entry : std::uint8_t { ipc, desktop };

// The copies, moves and comparisons of the 74 alternatives are compiled once, in request.cpp.
struct Request {
  RequestValue value;

  Request();
  template <RequestParams T>
  Request(T params) : value(std::in_place_type<T>, std::move(params)) {}  // NOLINT: a request is its params
  explicit Request(RequestValue v);
  Request(const Request&);
  Request(Request&&) noexcept;
  Request& operator=(const Request&);
  Request& operator=(Request&&) noexcept;
  ~Request();

  bool operator==(const Request&) const;

  std::size_t method_index() const { return value.index(); }
  std::string_view method_name() const;

  // {"method": name, "params": {...}}, "params" left out for a method
  // without params. Fails only on a folder path that is not UTF-8.
  codec::Result<nlohmann::json> serialize() const;
};

// The 74 method names, in table order.
std::span<const std::string_view> method_names();
// Whether the method at `index` has no params.
bool is_unit_method(std::size_t index);

// The index of the method named exactly `name`, or "unknown variant `<name>`,
// expected one of `status`, ..., `shutdown`".
codec::Result<std::size_t> read_request_method(std::string_view name);

// Reads a request from a parsed JSON value (objects with sorted keys, the last
// of a repeated key kept). The error is the first refusal's text alone.
codec::Result<Request> read_request(const nlohmann::json& value, Entry entry);

}  // namespace vhb::agent
