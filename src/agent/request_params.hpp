/*
 * Gives each method of the local API a type of its own, whose static names and field description
 * drive how its params are read, written and refused. These types are the alternatives of
 * RequestValue, and request.cpp fills its name table from their `method`. Methods of a common
 * shape instantiate one template with an empty tag from namespace `name`; the others are structs
 * that carry both names themselves. A codec_record overload beside each type with params ties JSON
 * keys to members. A new method needs its type, that overload if it has params, and a place in
 * RequestValue.
 */
#pragma once
// The params of the local API's 74 methods, one struct per method. Each names
// its method as it travels ("pair_with") and its variant as refusals name it
// ("PairWith"). A method with params describes them once as a record named
// "variant Request::PairWith", so that a refusal reads "invalid type: null,
// expected struct variant Request::PairWith"; its fields stand in declaration
// order, which decides which missing field is named. Methods whose params have
// the same shape share one template, told apart by their names.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "feature/camera_params.hpp"
#include "plus/folder_entry.hpp"
#include "feature/input_event.hpp"
#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"
#include "policy/policy.hpp"
#include "print/print_options.hpp"
#include "transfer/transfer_direction.hpp"
#include "transfer/transfer_status.hpp"

namespace vhb::agent::req {

// "variant Request::" and a method's variant name, the name of its params record.
template <class M>
struct RecordName {
  // 17 characters, the trailing colons included; the copy of the variant name starts right behind
  // them.
  static constexpr std::string_view prefix = "variant Request::";
  // Joined at compile time, as two string views cannot be concatenated into a view without storage
  // for the result. For PairWith the array holds 17 + 8 = 25 characters and no terminating zero.
  static constexpr auto text = [] {
    std::array<char, prefix.size() + M::variant.size()> out{};
    std::ranges::copy(prefix, out.begin());
    std::ranges::copy(M::variant, out.begin() + prefix.size());
    return out;
  }();
  // The length is passed explicitly because the array has no terminator. The view stays valid for
  // the whole run, since `text` is a static member.
  static constexpr std::string_view value{text.data(), text.size()};
};

// M may be a tag from namespace `name` or a params struct itself: only its `variant` is read. The
// shared shapes pass their tag, the single structs pass themselves.
template <class M>
inline constexpr std::string_view record_name = RecordName<M>::value;

// ---- the names of methods whose params share a shape --------------------------

namespace name {
// clang-format off
struct Status { static constexpr std::string_view method = "status", variant = "Status"; };
// These tags hold no data. They make types of the same shape distinct: Unit<name::GetState> and
// Unit<name::Discovered> are separate alternatives of RequestValue, which std::in_place_type<T>
// needs, as it accepts only a type that occurs once in the variant.
struct GetState { static constexpr std::string_view method = "get_state", variant = "GetState"; };
struct Discovered { static constexpr std::string_view method = "discovered", variant = "Discovered"; };
struct CreatePairingOffer { static constexpr std::string_view method = "create_pairing_offer", variant = "CreatePairingOffer"; };
// `method` is matched character for character when a request is read, so changing one of these
// strings breaks the callers that send the old name. `variant` shows up only in the record name.
struct RespondPairing { static constexpr std::string_view method = "respond_pairing", variant = "RespondPairing"; };
struct Disconnect { static constexpr std::string_view method = "disconnect", variant = "Disconnect"; };
struct RespondConsent { static constexpr std::string_view method = "respond_consent", variant = "RespondConsent"; };
struct SharedFolders { static constexpr std::string_view method = "shared_folders", variant = "SharedFolders"; };
struct SetSharedFolders { static constexpr std::string_view method = "set_shared_folders", variant = "SetSharedFolders"; };
struct Browse { static constexpr std::string_view method = "browse", variant = "Browse"; };
struct FetchShared { static constexpr std::string_view method = "fetch_shared", variant = "FetchShared"; };
struct InputStart { static constexpr std::string_view method = "input_start", variant = "InputStart"; };
struct InputStop { static constexpr std::string_view method = "input_stop", variant = "InputStop"; };
struct CameraStop { static constexpr std::string_view method = "camera_stop", variant = "CameraStop"; };
struct CameraWebcamUrl { static constexpr std::string_view method = "camera_webcam_url", variant = "CameraWebcamUrl"; };
struct MyDrop { static constexpr std::string_view method = "my_drop", variant = "MyDrop"; };
struct RemoveDropItem { static constexpr std::string_view method = "remove_drop_item", variant = "RemoveDropItem"; };
struct OpenPath { static constexpr std::string_view method = "open_path", variant = "OpenPath"; };
struct Revoke { static constexpr std::string_view method = "revoke", variant = "Revoke"; };
struct LocalCerts { static constexpr std::string_view method = "local_certs", variant = "LocalCerts"; };
struct Backup { static constexpr std::string_view method = "backup", variant = "Backup"; };
struct SyncFolders { static constexpr std::string_view method = "sync_folders", variant = "SyncFolders"; };
struct SetSyncFolders { static constexpr std::string_view method = "set_sync_folders", variant = "SetSyncFolders"; };
struct SyncNow { static constexpr std::string_view method = "sync_now", variant = "SyncNow"; };
struct DocumentPreview { static constexpr std::string_view method = "document_preview", variant = "DocumentPreview"; };
struct CancelShareLink { static constexpr std::string_view method = "cancel_share_link", variant = "CancelShareLink"; };
struct LockDevice { static constexpr std::string_view method = "lock_device", variant = "LockDevice"; };
struct PresenceLock { static constexpr std::string_view method = "presence_lock", variant = "PresenceLock"; };
struct Policy { static constexpr std::string_view method = "policy", variant = "Policy"; };
struct TeamLeave { static constexpr std::string_view method = "team_leave", variant = "TeamLeave"; };
struct AuditVerify { static constexpr std::string_view method = "audit_verify", variant = "AuditVerify"; };
struct SetAudit { static constexpr std::string_view method = "set_audit", variant = "SetAudit"; };
struct Snippets { static constexpr std::string_view method = "snippets", variant = "Snippets"; };
struct DeleteSnippet { static constexpr std::string_view method = "delete_snippet", variant = "DeleteSnippet"; };
struct SyncSnippets { static constexpr std::string_view method = "sync_snippets", variant = "SyncSnippets"; };
struct ClipboardHistory { static constexpr std::string_view method = "clipboard_history", variant = "ClipboardHistory"; };
struct SetClipboardHistory { static constexpr std::string_view method = "set_clipboard_history", variant = "SetClipboardHistory"; };
struct ClearTransferHistory { static constexpr std::string_view method = "clear_transfer_history", variant = "ClearTransferHistory"; };
struct TransferHistoryStatus { static constexpr std::string_view method = "transfer_history_status", variant = "TransferHistoryStatus"; };
struct SetTransferHistory { static constexpr std::string_view method = "set_transfer_history", variant = "SetTransferHistory"; };
struct HistoryHasPath { static constexpr std::string_view method = "history_has_path", variant = "HistoryHasPath"; };
struct Shutdown { static constexpr std::string_view method = "shutdown", variant = "Shutdown"; };
// clang-format on
}  // namespace name

// ---- shapes shared by several methods ----------------------------------------

// A method without params.
template <class M>
struct Unit {
  // Both names are passed on from the tag, so code that walks the alternatives can read P::method
  // without knowing whether P is a template or a plain struct. Unit has no codec_record overload,
  // unlike the other shapes, and that is what makes is_unit_method answer true for it.
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Without members, two values of the same Unit are equal, so for such requests the comparison of
  // the variant's index decides alone.
  bool operator==(const Unit&) const = default;
};

// The shape of a method that needs nothing but the device it is about.
template <class M>
struct Device {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Kept as the text that arrived; turning it into a device id is left to the code that carries
  // the request out, so a malformed id is not refused by this record.
  std::string device{};
  // Compares member by member. Request's comparison calls == on each alternative, so a params type
  // without this operator does not compile as part of RequestValue.
  bool operator==(const Device&) const = default;
};
// The tag carries only a type, so the overload is chosen without making a Device. One template
// describes the shape for each method that uses it, and the refusal text still differs through
// record_name<M>.
template <class M>
constexpr auto codec_record(codec::tag<Device<M>>) {
  using P = Device<M>;
  // The field has no default_if_missing, so params without "device" are refused rather than read
  // as an empty text.
  return codec::record<P>(record_name<M>, codec::field("device", &P::device));
}

// The shape of a method that acts on a session already running, named by its id alone; no device
// is repeated here.
template <class M>
struct Session {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // The same key and type as InputEvents::session, so an input session is named alike when events
  // are sent and when it is stopped.
  std::string session{};
  bool operator==(const Session&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<Session<M>>) {
  using P = Session<M>;
  // The string is the JSON key and the member pointer is where its value lands. Renaming the
  // member leaves the JSON as it is; changing the string does not.
  return codec::record<P>(record_name<M>, codec::field("session", &P::session));
}

// A text id: a Ra Ruda item, a share link, a snippet.
template <class M>
struct Id {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Text, whereas IdAccept::id is a number under the same key "id": a quoted value belongs here, a
  // bare number there.
  std::string id{};
  bool operator==(const Id&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<Id<M>>) {
  using P = Id<M>;
  return codec::record<P>(record_name<M>, codec::field("id", &P::id));
}

// A path or link on this computer, as plain text.
template <class M>
struct PathText {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Held as a string and not as a file system path because it may be a link; open_received_path
  // takes such a text and tries the link check before it treats it as a path.
  std::string path{};
  bool operator==(const PathText&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<PathText<M>>) {
  using P = PathText<M>;
  return codec::record<P>(record_name<M>, codec::field("path", &P::path));
}

// The answer to a pending pairing or consent prompt.
template <class M>
struct IdAccept {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // The number must be the one of the prompt being answered; 0 is only the starting value of an
  // object built in code.
  std::uint64_t id = 0;
  bool accept = false;
  bool operator==(const IdAccept&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<IdAccept<M>>) {
  using P = IdAccept<M>;
  // Both fields are required. An answer that lacks "accept" is therefore refused and not taken for
  // a no, although the member starts as false.
  return codec::record<P>(record_name<M>, codec::field("id", &P::id), codec::field("accept", &P::accept));
}

// One method both switches on and switches off, so the wanted state is always stated and repeating
// a request asks for the same state again.
template <class M>
struct Enabled {
  static constexpr std::string_view method = M::method, variant = M::variant;
  bool enabled = false;
  bool operator==(const Enabled&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<Enabled<M>>) {
  using P = Enabled<M>;
  // Required for the same reason as IdAccept's "accept": a missing key must not pass as a request
  // to switch off.
  return codec::record<P>(record_name<M>, codec::field("enabled", &P::enabled));
}

// The complete new list of this computer's shared or sync folders.
template <class M, class Folder>
struct Folders {
  // Folder is a second template parameter because the shared and the sync list have different
  // element types, plus::SharedFolder and plus::SyncFolder, with the same key around them.
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Since the list is complete, an entry left out is an entry dropped, and an empty list stands
  // for no folders rather than for no change. Callers have to send the unchanged entries too.
  std::vector<Folder> folders{};
  bool operator==(const Folders&) const = default;
};
template <class M, class Folder>
constexpr auto codec_record(codec::tag<Folders<M, Folder>>) {
  using P = Folders<M, Folder>;
  // The key itself is required, so clearing the list takes an explicit empty array; params without
  // "folders" are refused.
  return codec::record<P>(record_name<M>, codec::field("folders", &P::folders));
}

// A place among another device's shared folders, one name per element; an
// absent path lists the top level where `path_defaults` is set.
template <class M, bool path_defaults>
struct DevicePath {
  // `path_defaults` is part of the type and is used only by the record, not by the data: Browse
  // and FetchShared hold the same members but differ in what they accept.
  static constexpr std::string_view method = M::method, variant = M::variant;
  std::string device{};
  // Separate names avoid a separator character: the folder b inside a is ["a", "b"], whichever
  // system the other device runs.
  std::vector<std::string> path{};
  bool operator==(const DevicePath&) const = default;
};
template <class M, bool path_defaults>
constexpr auto codec_record(codec::tag<DevicePath<M, path_defaults>>) {
  using P = DevicePath<M, path_defaults>;
  // With only a "device" given, Browse reads an empty path, while FetchShared is refused for the
  // missing "path". A fetch has to say what it wants, a listing can start at the top.
  return codec::record<P>(record_name<M>, codec::field("device", &P::device),
                          codec::field("path", &P::path, {.default_if_missing = path_defaults}));
}

// A device and a folder: a local folder to back up, or a sync folder's name.
template <class M>
struct DeviceFolder {
  static constexpr std::string_view method = M::method, variant = M::variant;
  // Stands before `folder` in the record too, so params that lack both are refused for the missing
  // "device".
  std::string device{};
  // What the text means depends on the method: Backup takes a folder of this computer, SyncNow the
  // name under which a sync folder is known.
  std::string folder{};
  bool operator==(const DeviceFolder&) const = default;
};
template <class M>
constexpr auto codec_record(codec::tag<DeviceFolder<M>>) {
  using P = DeviceFolder<M>;
  return codec::record<P>(record_name<M>, codec::field("device", &P::device), codec::field("folder", &P::folder));
}

// ---- the methods, in the order of the method table -----------------------------

using Status = Unit<name::Status>;
using GetState = Unit<name::GetState>;
using Discovered = Unit<name::Discovered>;
using CreatePairingOffer = Unit<name::CreatePairingOffer>;

// Has fields of its own, so it is a plain struct and serves as its own tag for record_name. Its
// index as a method comes from its place in RequestValue, not from its place among the structs
// here.
struct PairWith {
  static constexpr std::string_view method = "pair_with", variant = "PairWith";
  std::string uri{};
  bool operator==(const PairWith&) const = default;
};
// A constexpr function is implicitly inline, so this definition may stand in a header that several
// source files include.
constexpr auto codec_record(codec::tag<PairWith>) {
  return codec::record<PairWith>(record_name<PairWith>, codec::field("uri", &PairWith::uri));
}

using RespondPairing = IdAccept<name::RespondPairing>;
using Disconnect = Device<name::Disconnect>;
using RespondConsent = IdAccept<name::RespondConsent>;
using SharedFolders = Unit<name::SharedFolders>;
using SetSharedFolders = Folders<name::SetSharedFolders, plus::SharedFolder>;
using Browse = DevicePath<name::Browse, true>;
using FetchShared = DevicePath<name::FetchShared, false>;

// Combines the notification with how much of it may be shown, so the sender's choice travels in
// the same request as the content.
struct SendNotification {
  static constexpr std::string_view method = "send_notification", variant = "SendNotification";
  std::string device{};
  feature::Notification notification{};
  // An object built in code without naming a level starts with app_name_only.
  feature::NotificationPrivacy privacy = feature::NotificationPrivacy::app_name_only;
  bool operator==(const SendNotification&) const = default;
};
constexpr auto codec_record(codec::tag<SendNotification>) {
  using P = SendNotification;
  // Only "privacy" may be left out; "device" and "notification" are required and are looked for in
  // that order.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device),
                          codec::field("notification", &P::notification),
                          codec::field("privacy", &P::privacy, {.default_if_missing = true}));
}

// DismissNotification's pair of device and key with the reply's text added; the pair says which
// notification on which device is meant.
struct ReplyNotification {
  static constexpr std::string_view method = "reply_notification", variant = "ReplyNotification";
  std::string device{};
  std::string key{};
  std::string text{};
  bool operator==(const ReplyNotification&) const = default;
};
constexpr auto codec_record(codec::tag<ReplyNotification>) {
  using P = ReplyNotification;
  // An empty "text" is still a given text and is read; only an absent key is refused by this
  // record.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("key", &P::key),
                          codec::field("text", &P::text));
}

struct DismissNotification {
  static constexpr std::string_view method = "dismiss_notification", variant = "DismissNotification";
  std::string device{};
  std::string key{};
  bool operator==(const DismissNotification&) const = default;
};
// Both keys are required, as a key without its device would not say where the notification is.
constexpr auto codec_record(codec::tag<DismissNotification>) {
  using P = DismissNotification;
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("key", &P::key));
}

using InputStart = Device<name::InputStart>;

// Carries a batch, so several events can go in one request; the vector keeps them in the order in
// which they were sent.
struct InputEvents {
  static constexpr std::string_view method = "input_events", variant = "InputEvents";
  std::string session{};
  // The element type to which the rule of Entry applies: an event in array form with an unknown
  // tag may carry values when it comes from an IPC client, but not from the desktop. A reader of
  // this method has to know the request's origin.
  std::vector<feature::InputEvent> events{};
  bool operator==(const InputEvents&) const = default;
};
constexpr auto codec_record(codec::tag<InputEvents>) {
  using P = InputEvents;
  return codec::record<P>(record_name<P>, codec::field("session", &P::session), codec::field("events", &P::events));
}

using InputStop = Session<name::InputStop>;

// Without params the camera is asked for 1280 pixels at 15 frames a second.
struct CameraStart {
  static constexpr std::string_view method = "camera_start", variant = "CameraStart";
  std::string device{};
  // The inner settings are a record of their own under the key "params". In a full request the
  // word stands twice: {"method": "camera_start", "params": {"device": "d", "params": {...}}}.
  feature::CameraParams params{};
  bool operator==(const CameraStart&) const = default;
};
constexpr auto codec_record(codec::tag<CameraStart>) {
  using P = CameraStart;
  // Only the inner "params" may be left out; the device stays required.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device),
                          codec::field("params", &P::params, {.default_if_missing = true}));
}

using CameraStop = Session<name::CameraStop>;
using CameraWebcamUrl = Session<name::CameraWebcamUrl>;

// The caller names the send by `transfer_id` to cancel it later.
struct SendFiles {
  static constexpr std::string_view method = "send_files", variant = "SendFiles";
  std::string device{};
  std::vector<std::string> paths{};
  // Chosen by the caller before the send starts, so a cancel can name the transfer without waiting
  // for the reply. Absent when the caller gives no name.
  std::optional<std::string> transfer_id{};
  bool operator==(const SendFiles&) const = default;
};
constexpr auto codec_record(codec::tag<SendFiles>) {
  using P = SendFiles;
  // "device" and "paths" are required, and an empty array of paths passes this record; whether it
  // makes sense is for the code that carries out the send.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("paths", &P::paths),
                          codec::field("transfer_id", &P::transfer_id));
}

struct CancelTransfer {
  static constexpr std::string_view method = "cancel_transfer", variant = "CancelTransfer";
  // Required here, although it is optional in SendFiles and ResendTransfer: a cancel has to name
  // one transfer.
  std::string transfer_id{};
  bool operator==(const CancelTransfer&) const = default;
};
constexpr auto codec_record(codec::tag<CancelTransfer>) {
  return codec::record<CancelTransfer>(record_name<CancelTransfer>,
                                       codec::field("transfer_id", &CancelTransfer::transfer_id));
}

// Without text, this computer's clipboard is sent.
struct SendClipboard {
  static constexpr std::string_view method = "send_clipboard", variant = "SendClipboard";
  std::string device{};
  // Absent and empty are different: without the key the clipboard is sent, while "" is a text the
  // caller gave. Testing for an empty string instead of has_value would mix the two up.
  std::optional<std::string> text{};
  bool operator==(const SendClipboard&) const = default;
};
constexpr auto codec_record(codec::tag<SendClipboard>) {
  using P = SendClipboard;
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("text", &P::text));
}

struct SendUrl {
  static constexpr std::string_view method = "send_url", variant = "SendUrl";
  std::string device{};
  // Plain text at this stage; the record checks that it is a string, not that it is a well-formed
  // address.
  std::string url{};
  bool operator==(const SendUrl&) const = default;
};
constexpr auto codec_record(codec::tag<SendUrl>) {
  return codec::record<SendUrl>(record_name<SendUrl>, codec::field("device", &SendUrl::device),
                                codec::field("url", &SendUrl::url));
}

// A web page or a PDF document (at a page) to continue on the device.
struct SendContinue {
  static constexpr std::string_view method = "send_continue", variant = "SendContinue";
  std::string device{};
  // The three optional fields are independent in this type: url and pdf together, neither of them,
  // or a page without a pdf can all be held. Choosing between them is not done by the record.
  std::optional<std::string> url{};
  std::optional<std::string> pdf{};
  std::optional<std::uint32_t> page{};
  bool operator==(const SendContinue&) const = default;
};
constexpr auto codec_record(codec::tag<SendContinue>) {
  using P = SendContinue;
  // With the three others optional, "device" is the only key the record insists on.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("url", &P::url),
                          codec::field("pdf", &P::pdf), codec::field("page", &P::page));
}

// Text and files go through separate methods, so each has one required payload and the record
// needs no rule for choosing between them.
struct DropText {
  static constexpr std::string_view method = "drop_text", variant = "DropText";
  std::string device{};
  std::string text{};
  bool operator==(const DropText&) const = default;
};
constexpr auto codec_record(codec::tag<DropText>) {
  return codec::record<DropText>(record_name<DropText>, codec::field("device", &DropText::device),
                                 codec::field("text", &DropText::text));
}

struct DropFiles {
  static constexpr std::string_view method = "drop_files", variant = "DropFiles";
  std::string device{};
  // The same shape as SendFiles::paths, but without a transfer_id beside it, so the caller cannot
  // name this transfer in the request.
  std::vector<std::string> paths{};
  bool operator==(const DropFiles&) const = default;
};
constexpr auto codec_record(codec::tag<DropFiles>) {
  return codec::record<DropFiles>(record_name<DropFiles>, codec::field("device", &DropFiles::device),
                                  codec::field("paths", &DropFiles::paths));
}

using MyDrop = Unit<name::MyDrop>;
using RemoveDropItem = Id<name::RemoveDropItem>;
using OpenPath = PathText<name::OpenPath>;

// `cap` and `grant` are judged when the request is carried out.
struct SetGrant {
  static constexpr std::string_view method = "set_grant", variant = "SetGrant";
  std::string device{};
  // Kept as text so that an unknown name gets past the reading of the request and can be answered
  // with a plain sentence, such as the "unknown capability <text>" of parse_capability. That
  // function matches case too.
  std::string cap{};
  std::string grant{};
  bool operator==(const SetGrant&) const = default;
};
constexpr auto codec_record(codec::tag<SetGrant>) {
  using P = SetGrant;
  // Missing fields are named in the order device, cap, grant; the words themselves are not
  // compared with any list here.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("cap", &P::cap),
                          codec::field("grant", &P::grant));
}

struct RenameDevice {
  static constexpr std::string_view method = "rename_device", variant = "RenameDevice";
  std::string device{};
  // The new name, as typed; `device` says whose name it is. RenameSelf has only the name, since it
  // concerns this computer.
  std::string name{};
  bool operator==(const RenameDevice&) const = default;
};
constexpr auto codec_record(codec::tag<RenameDevice>) {
  using P = RenameDevice;
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("name", &P::name));
}

// Blocks and unblocks with one method, the flag giving the wanted state and not a toggle.
struct SetBlocked {
  static constexpr std::string_view method = "set_blocked", variant = "SetBlocked";
  std::string device{};
  bool blocked = false;
  bool operator==(const SetBlocked&) const = default;
};
constexpr auto codec_record(codec::tag<SetBlocked>) {
  using P = SetBlocked;
  // "blocked" is required, so leaving it out is refused and does not unblock a device by way of
  // the member's false.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("blocked", &P::blocked));
}

using Revoke = Device<name::Revoke>;

struct RenameSelf {
  static constexpr std::string_view method = "rename_self", variant = "RenameSelf";
  std::string name{};
  bool operator==(const RenameSelf&) const = default;
};
constexpr auto codec_record(codec::tag<RenameSelf>) {
  return codec::record<RenameSelf>(record_name<RenameSelf>, codec::field("name", &RenameSelf::name));
}

// With `doc`, the device recommends a printer and options for that document.
struct ListPrinters {
  static constexpr std::string_view method = "list_printers", variant = "ListPrinters";
  std::string device{};
  std::optional<std::string> doc{};
  bool operator==(const ListPrinters&) const = default;
};
constexpr auto codec_record(codec::tag<ListPrinters>) {
  using P = ListPrinters;
  // "doc" carries no default_if_missing because the optional type itself can express that it was
  // not given.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("doc", &P::doc));
}

struct PrintFile {
  static constexpr std::string_view method = "print_file", variant = "PrintFile";
  std::string device{};
  std::string path{};
  // Starts with the defaults of print::PrintOptions, so an object built in code needs only a
  // device and a path.
  print::PrintOptions options{};
  bool operator==(const PrintFile&) const = default;
};
constexpr auto codec_record(codec::tag<PrintFile>) {
  using P = PrintFile;
  // The whole "options" object may be left out. What may be missing inside it is decided by the
  // record of PrintOptions, not here.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("path", &P::path),
                          codec::field("options", &P::options, {.default_if_missing = true}));
}

using LocalCerts = Unit<name::LocalCerts>;

struct SendCert {
  static constexpr std::string_view method = "send_cert", variant = "SendCert";
  std::string device{};
  // A text that says which certificate is meant or holds it; this record passes it on unread.
  std::string cert{};
  bool operator==(const SendCert&) const = default;
};
constexpr auto codec_record(codec::tag<SendCert>) {
  return codec::record<SendCert>(record_name<SendCert>, codec::field("device", &SendCert::device),
                                 codec::field("cert", &SendCert::cert));
}

using Backup = DeviceFolder<name::Backup>;

struct FindDevice {
  static constexpr std::string_view method = "find_device", variant = "FindDevice";
  std::string device{};
  // `ring` and `locate` are separate flags, so a request can ask for one, for both or for neither.
  bool ring = false;
  bool locate = false;
  std::optional<std::string> message{};
  bool operator==(const FindDevice&) const = default;
};
constexpr auto codec_record(codec::tag<FindDevice>) {
  using P = FindDevice;
  // Params with only "device" are read as ring false, locate false and no message. The two flags
  // need default_if_missing because a plain bool, unlike the optional message, has no absent
  // state.
  return codec::record<P>(
      record_name<P>, codec::field("device", &P::device), codec::field("ring", &P::ring, {.default_if_missing = true}),
      codec::field("locate", &P::locate, {.default_if_missing = true}), codec::field("message", &P::message));
}

using SyncFolders = Unit<name::SyncFolders>;
using SetSyncFolders = Folders<name::SetSyncFolders, plus::SyncFolder>;
using SyncNow = DeviceFolder<name::SyncNow>;

// Without a device, this computer's shared folders are searched.
struct Search {
  static constexpr std::string_view method = "search", variant = "Search";
  // Optional although it comes first. Params of {} are therefore refused for the missing "query",
  // the only required key.
  std::optional<std::string> device{};
  std::string query{};
  // An absent limit is not the same as 0. DeviceSearch takes a plain 32-bit number, so a value has
  // to be chosen before a search of a device is started.
  std::optional<std::uint32_t> limit{};
  bool operator==(const Search&) const = default;
};
constexpr auto codec_record(codec::tag<Search>) {
  using P = Search;
  return codec::record<P>(record_name<P>, codec::field("device", &P::device), codec::field("query", &P::query),
                          codec::field("limit", &P::limit));
}

using DocumentPreview = PathText<name::DocumentPreview>;

// A Wi-Fi QR text, or a network's name and password.
struct JoinWifi {
  // The two ways to name a network share one struct, and the record does not enforce that exactly
  // one is used: even {} can be read. The choice falls to the code that joins.
  static constexpr std::string_view method = "join_wifi", variant = "JoinWifi";
  std::optional<std::string> qr{};
  std::optional<std::string> ssid{};
  std::optional<std::string> password{};
  bool operator==(const JoinWifi&) const = default;
};
constexpr auto codec_record(codec::tag<JoinWifi>) {
  using P = JoinWifi;
  return codec::record<P>(record_name<P>, codec::field("qr", &P::qr), codec::field("ssid", &P::ssid),
                          codec::field("password", &P::password));
}

struct CreateShareLink {
  static constexpr std::string_view method = "create_share_link", variant = "CreateShareLink";
  std::string path{};
  // Absent means that the caller named no duration, which differs from a duration of 0; the record
  // sets no upper bound beyond the 64-bit type.
  std::optional<std::uint64_t> minutes{};
  bool operator==(const CreateShareLink&) const = default;
};
constexpr auto codec_record(codec::tag<CreateShareLink>) {
  using P = CreateShareLink;
  return codec::record<P>(record_name<P>, codec::field("path", &P::path), codec::field("minutes", &P::minutes));
}

using CancelShareLink = Id<name::CancelShareLink>;
using LockDevice = Device<name::LockDevice>;
using PresenceLock = Unit<name::PresenceLock>;

// Without a device the presence lock is switched off.
struct SetPresenceLock {
  // The counterpart of PresenceLock, which has no params. Here {} is a complete request and not an
  // error: without a device it switches the lock off.
  static constexpr std::string_view method = "set_presence_lock", variant = "SetPresenceLock";
  std::optional<std::string> device{};
  std::optional<std::uint64_t> grace_secs{};
  bool operator==(const SetPresenceLock&) const = default;
};
constexpr auto codec_record(codec::tag<SetPresenceLock>) {
  using P = SetPresenceLock;
  // Since neither key is required, a caller that forgets "device" is not warned by a refusal but
  // turns the lock off.
  return codec::record<P>(record_name<P>, codec::field("device", &P::device),
                          codec::field("grace_secs", &P::grace_secs));
}

using Policy = Unit<name::Policy>;

struct TeamEnroll {
  static constexpr std::string_view method = "team_enroll", variant = "TeamEnroll";
  std::string organization{};
  // Text as it arrived; the record does not decode it or test its form.
  std::string admin_key{};
  bool operator==(const TeamEnroll&) const = default;
};
constexpr auto codec_record(codec::tag<TeamEnroll>) {
  using P = TeamEnroll;
  // If both keys are missing the refusal names "organization", as it is described first.
  return codec::record<P>(record_name<P>, codec::field("organization", &P::organization),
                          codec::field("admin_key", &P::admin_key));
}

// Travels under the key "signed"; verified when it is applied.
struct TeamApply {
  static constexpr std::string_view method = "team_apply", variant = "TeamApply";
  // The member cannot be called `signed`, as that is a C++ keyword, so its name differs from the
  // key it travels under.
  policy::SignedPolicy signed_policy{};
  bool operator==(const TeamApply&) const = default;
};
constexpr auto codec_record(codec::tag<TeamApply>) {
  // Reading checks only the form of the signed policy. A request that was read successfully says
  // nothing yet about whether the signature holds.
  return codec::record<TeamApply>(record_name<TeamApply>, codec::field("signed", &TeamApply::signed_policy));
}

using TeamLeave = Unit<name::TeamLeave>;

struct AuditRecent {
  static constexpr std::string_view method = "audit_recent", variant = "AuditRecent";
  // Absent when the caller leaves the number of entries open.
  std::optional<std::uint64_t> limit{};
  bool operator==(const AuditRecent&) const = default;
};
constexpr auto codec_record(codec::tag<AuditRecent>) {
  // Names its codec explicitly, unlike the other optional numbers here. CreateShareLink::minutes
  // has the same C++ type but takes the codec chosen from it; dropping the template argument would
  // make this limit follow that one instead of UsizeCodec.
  return codec::record<AuditRecent>(record_name<AuditRecent>,
                                    codec::field<codec::OptionalOf<codec::UsizeCodec>>("limit", &AuditRecent::limit));
}

using AuditVerify = Unit<name::AuditVerify>;
using SetAudit = Enabled<name::SetAudit>;
using Snippets = Unit<name::Snippets>;

// Without an id the snippet is new and the store names it.
struct SaveSnippet {
  static constexpr std::string_view method = "save_snippet", variant = "SaveSnippet";
  // Decides between two actions: a given id refers to an existing snippet, an absent one asks for
  // a new entry. An empty string counts as given.
  std::optional<std::string> id{};
  std::string title{};
  std::string text{};
  bool operator==(const SaveSnippet&) const = default;
};
constexpr auto codec_record(codec::tag<SaveSnippet>) {
  using P = SaveSnippet;
  // "title" and "text" are required with or without an id, so an edit sends the whole snippet and
  // not just the changed part.
  return codec::record<P>(record_name<P>, codec::field("id", &P::id), codec::field("title", &P::title),
                          codec::field("text", &P::text));
}

using DeleteSnippet = Id<name::DeleteSnippet>;
using SyncSnippets = Device<name::SyncSnippets>;
using ClipboardHistory = Unit<name::ClipboardHistory>;
using SetClipboardHistory = Enabled<name::SetClipboardHistory>;

// The filter of a history query; a field not given does not take part.
struct TransferHistory {
  static constexpr std::string_view method = "transfer_history", variant = "TransferHistory";
  std::optional<std::string> query{};
  std::optional<std::string> device{};
  // Direction and status are typed values, so a word that is none of theirs is refused while the
  // request is read. SetGrant takes the other way and keeps its words as text.
  std::optional<transfer::TransferDirection> direction{};
  std::optional<transfer::TransferStatus> status{};
  // `since` and `until` can be given singly, which leaves the range open on the other side. The
  // record does not compare them, so a range whose end precedes its start can be read.
  std::optional<std::uint64_t> since{};
  std::optional<std::uint64_t> until{};
  std::optional<std::uint32_t> limit{};
  bool operator==(const TransferHistory&) const = default;
};
constexpr auto codec_record(codec::tag<TransferHistory>) {
  using P = TransferHistory;
  // With every field optional, {} is a valid query without a filter. The order of the fields has
  // no effect on missing keys here.
  return codec::record<P>(record_name<P>, codec::field("query", &P::query), codec::field("device", &P::device),
                          codec::field("direction", &P::direction), codec::field("status", &P::status),
                          codec::field("since", &P::since), codec::field("until", &P::until),
                          codec::field("limit", &P::limit));
}

struct RemoveTransferHistory {
  static constexpr std::string_view method = "remove_transfer_history", variant = "RemoveTransferHistory";
  // Several entries can be removed in one request. An empty list names none of them; emptying the
  // history has its own method, ClearTransferHistory.
  std::vector<std::string> ids{};
  bool operator==(const RemoveTransferHistory&) const = default;
};
constexpr auto codec_record(codec::tag<RemoveTransferHistory>) {
  // "ids" is required, so a request that lost its list is refused and not read as one without
  // entries.
  return codec::record<RemoveTransferHistory>(record_name<RemoveTransferHistory>,
                                              codec::field("ids", &RemoveTransferHistory::ids));
}

using ClearTransferHistory = Unit<name::ClearTransferHistory>;
using TransferHistoryStatus = Unit<name::TransferHistoryStatus>;
using SetTransferHistory = Enabled<name::SetTransferHistory>;

// Sends a recorded transfer's files again, to its own device unless another is named.
struct ResendTransfer {
  static constexpr std::string_view method = "resend_transfer", variant = "ResendTransfer";
  // The id of the recorded transfer. It is not `transfer_id`, which is the caller's optional name
  // for the new send, as in SendFiles.
  std::string id{};
  std::optional<std::string> device{};
  std::optional<std::string> transfer_id{};
  bool operator==(const ResendTransfer&) const = default;
};
constexpr auto codec_record(codec::tag<ResendTransfer>) {
  using P = ResendTransfer;
  // Only "id" is required. Params of {"id": "a"} leave both optionals empty, and the files go to
  // the device of the recorded transfer.
  return codec::record<P>(record_name<P>, codec::field("id", &P::id), codec::field("device", &P::device),
                          codec::field("transfer_id", &P::transfer_id));
}

using HistoryHasPath = PathText<name::HistoryHasPath>;
using Shutdown = Unit<name::Shutdown>;

}  // namespace vhb::agent::req
