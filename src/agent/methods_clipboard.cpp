// send_clipboard, send_url, send_continue, drop_text, drop_files, clipboard_history,
// set_clipboard_history, my_drop, remove_drop_item and open_path: clipboard
// items, links, continue contexts and Ra Ruda texts pushed to another device,
// and what other devices pushed here.
#include <chrono>

#include "agent/method_table.hpp"
#include "agent/request_helpers.hpp"
#include "agent/road.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/clipboard_rules.hpp"
#include "clipboard/continue_context.hpp"
#include "clipboard/os_clipboard.hpp"
#include "clipboard/url_open.hpp"
#include "codec/base64.hpp"
#include "drop/drop_push.hpp"
#include "drop/drop_store.hpp"
#include "node/policy_hooks.hpp"
#include "platform/desktop_file_manager.hpp"
#include "platform/folder_opener.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/manifest_builder.hpp"
#include "transfer/transfer_sender.hpp"
#include "url/browser_opener.hpp"
#include "url/link_check.hpp"

namespace vhb::agent {

namespace {

using protocol::Capability;
using protocol::MessageType;

// The level the session agreed for the clipboard; 1 when it holds none.
std::uint16_t clipboard_level(const session::Session& session) {
  const auto& agreed = session.capabilities();
  const auto found = agreed.find(Capability::Clipboard);
  return found == agreed.end() ? 1 : found->second;
}

// One message out on a new stream of `kind`, its Ack back, the orderly close.
template <class Payload>
rt::Task<RoadResult<void>> push_one(session::Session session, Capability kind, MessageType type, Payload payload) {
  // The session is used up here: it moves into the stream's opening, so a caller that needs it
  // afterwards must read from it before the call.
  auto opening = open_road_stream(std::move(session), kind);
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  // The reply type is fixed to an empty payload because an Ack carries no data. A message that
  // answers with data cannot go through this helper.
  auto exchanging = exchange_one<session::EmptyPayload>(*stream, type, std::move(payload), MessageType::Ack);
  auto answered = co_await std::move(exchanging);
  if (!answered) co_return answered.error();
  // Reached only once the Ack is in; a failed exchange returns above without the orderly close. A
  // failure of the close itself becomes the result of the whole push, even though the peer has
  // acknowledged the message by then.
  auto closing = close_road_stream(*stream);
  co_return co_await std::move(closing);
}

// Fits the item to the level the session agreed, then pushes it. Preparing comes before the stream
// is opened, so an item that cannot be sent in that form fails without a message going out.
rt::Task<RoadResult<void>> send_clipboard_to_session(session::Session session, clipboard::ClipboardItem item) {
  // The level must be read while the session is still whole; the push below moves it away.
  auto prepared = clipboard::prepare_clipboard_for_peer(item, clipboard_level(session));
  if (!prepared) {
    const auto& error = prepared.error();
    // An item that the peer's level cannot take is reported as a rejection by the peer, although
    // the decision falls here and nothing was sent. Other preparation failures are reported as
    // protocol errors.
    if (error.kind() == clipboard::ClipboardError::Kind::peer_too_old) {
      co_return RoadError(session::SessionError::peer_rejected(error.display()));
    }
    co_return RoadError(session::SessionError::protocol(error.display()));
  }
  auto pushing = push_one(std::move(session), Capability::Clipboard, MessageType::Clipboard, std::move(*prepared));
  co_return co_await std::move(pushing);
}

// What goes out is the link as the check returned it, not the text as it was typed. A link that
// fails the check ends here, before a stream is opened on the session.
rt::Task<RoadResult<void>> send_link_to_session(session::Session session, std::string link,
                                                std::optional<std::string> title) {
  auto checked = url::check_link_url(link);
  if (!checked) co_return RoadError(session::SessionError::protocol(checked.error().display()));
  auto pushing = push_one(std::move(session), Capability::Url, MessageType::UrlOpen,
                          clipboard::UrlOpen{std::move(*checked), std::move(title)});
  co_return co_await std::move(pushing);
}

}  // namespace

ClipboardReader desktop_clipboard_reader(std::shared_ptr<clipboard::OsClipboard> desktop) {
  // The reader holds its own reference to the clipboard object, so it stays usable however long
  // the agent keeps it.
  return [desktop]() -> boost::system::result<clipboard::ClipboardContent, ClipboardReadFailure> {
    auto item = desktop->read_os_clipboard();
    if (!item) return item.error();
    // Only the content is handed on; local_clipboard_item wraps it in a new item, stamped at the
    // time of sending.
    return std::move(item->content);
  };
}

namespace {

// Reads what the user copied here; a headless node has no clipboard of its own.
TextResult<clipboard::ClipboardItem> local_clipboard_item(const Agent& agent) {
  // An unset reader is a normal state, not a failure, and must be tested before the call below
  // uses it.
  if (!agent.clipboard_reader) {
    return refuse<clipboard::ClipboardItem>("this computer's clipboard cannot be read here");
  }
  auto content = read_local_clipboard(agent.clipboard_reader);
  if (!content) return refuse<clipboard::ClipboardItem>(std::move(content).error());
  return reply(clipboard::ClipboardItem::now(std::move(*content)));
}

// The typed text, else what the user copied here; the clipboard is read on the
// worker pool, since its owner may take a while to answer.
rt::Task<TextResult<clipboard::ClipboardItem>> clipboard_item_to_send(std::shared_ptr<Agent> agent,
                                                                      std::optional<std::string> text) {
  // An empty text counts as no text: both a missing value and "" lead to the clipboard, while a
  // single space is sent as typed.
  if (text && !text->empty()) {
    co_return reply(clipboard::ClipboardItem::now(clipboard::clipboard_content_from_text(std::move(*text))));
  }
  // The job holds a reference to the agent, so the agent outlives the read even if the waiting
  // request goes away first.
  auto reading = rt::run_blocking(agent->node->workers, [agent] { return local_clipboard_item(*agent); });
  auto read = co_await std::move(reading);
  // Two failures can come back. This one means the pool did not finish the job; a refusal from the
  // read itself lies one level deeper and is returned below with its own text.
  if (!read) co_return refuse<clipboard::ClipboardItem>("this computer's clipboard cannot be read here");
  co_return std::move(*read);
}

// The item is settled before the connection because the policy judges its content. An empty
// clipboard reader or a policy refusal therefore answers without the device being contacted.
rt::Task<TextResult<nlohmann::json>> send_clipboard(std::shared_ptr<Agent> agent, req::SendClipboard params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto reading = clipboard_item_to_send(agent, std::move(params.text));
  auto item = co_await std::move(reading);
  if (!item) co_return refuse<nlohmann::json>(std::move(item).error());
  // The policy is asked before anything is dialled; its refusal is the whole text.
  if (auto refusal = agent->node->policy.read(
          [&](const policy::Policy& p) { return node::check_clipboard_policy(p, item->content); })) {
    co_return refuse<nlohmann::json>(std::move(*refusal));
  }
  auto connecting = connect_for(agent->node, *device, Capability::Clipboard);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(node_level_text(session.error()));
  // The item that the policy has just passed is the one moved into the send; the clipboard is not
  // read a second time, so a copy made while connecting changes nothing.
  auto sending = send_clipboard_to_session(std::move(*session), std::move(*item));
  auto sent = co_await std::move(sending);
  if (!sent) co_return refuse<nlohmann::json>(node_level_text(sent.error()));
  co_return json_reply(nullptr);
}

rt::Task<TextResult<nlohmann::json>> send_url(std::shared_ptr<Agent> agent, req::SendUrl params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // Connected first: an unreachable device reports that even for a bad link.
  auto connecting = connect_for(agent->node, *device, Capability::Url);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(node_level_text(session.error()));
  // The request has no title to pass on, so the message goes without one. The link is checked
  // inside this call, which is why its error comes only after the connection.
  auto sending = send_link_to_session(std::move(*session), std::move(params.url), std::nullopt);
  auto sent = co_await std::move(sending);
  if (!sent) co_return refuse<nlohmann::json>(node_level_text(sent.error()));
  co_return json_reply(nullptr);
}

std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time: -5
  // would become 18446744073709551611. Such a clock, and the epoch itself, give 0.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

rt::Task<TextResult<nlohmann::json>> send_continue(std::shared_ptr<Agent> agent, req::SendContinue params) {
  // Equal answers mean both fields are present or both are missing, and either case is refused;
  // exactly one must be set. This comes before the device is looked up, so a request that is wrong
  // in both ways gets this text.
  if (params.url.has_value() == params.pdf.has_value()) {
    co_return refuse<nlohmann::json>("provide a URL or a PDF name");
  }
  clipboard::ContinueContext context;
  context.source_device = agent->node->own_id();
  context.timestamp = unix_seconds_now();
  if (params.url) {
    context.type = clipboard::ContinueKind::browser;
    context.url = std::move(params.url);
  } else {
    context.type = clipboard::ContinueKind::pdf;
    context.document_id = std::move(params.pdf);
    // Pages count from 1: a missing page and page 0 both become 1, and page 7 stays 7. The page is
    // read only for a PDF; one sent along with a URL is left out.
    context.page = std::max<std::uint32_t>(params.page.value_or(1), 1);
  }
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto connecting = connect_for(agent->node, *device, Capability::Continue);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(node_level_text(session.error()));
  auto pushing = push_one(std::move(*session), Capability::Continue, MessageType::Continue, std::move(context));
  auto pushed = co_await std::move(pushing);
  if (!pushed) co_return refuse<nlohmann::json>(node_level_text(pushed.error()));
  co_return json_reply(nullptr);
}

rt::Task<TextResult<std::vector<ClipboardHistoryItem>>> clipboard_history(std::shared_ptr<Agent> agent,
                                                                          req::ClipboardHistory) {
  std::vector<ClipboardHistoryItem> items;
  // A node may hold no clipboard history; the answer is then an empty list rather than an error.
  if (const auto& history = agent->node->features.handover.clipboard_history) {
    for (const auto& entry : history->entries()) items.push_back(clipboard_history_item_from_entry(entry));
  }
  co_return reply(std::move(items));
}

rt::Task<TextResult<nlohmann::json>> set_clipboard_history(std::shared_ptr<Agent> agent,
                                                           req::SetClipboardHistory params) {
  if (const auto& history = agent->node->features.handover.clipboard_history) history->set_enabled(params.enabled);
  co_return json_reply(params.enabled);
}

// How long a pushed Ra Ruda item is asked to stay; the other side caps it.
constexpr std::uint64_t kDropTtlSecs = 604'800;

rt::Task<TextResult<nlohmann::json>> drop_text(std::shared_ptr<Agent> agent, req::DropText params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // Failing this check is not an error here. The result only decides further down whether the push
  // is a link or plain text.
  auto link = url::check_link_url(params.text);
  // The policy reads the text as the user wrote it, before anything is dialled.
  if (auto allowed = agent->node->check_text_policy(params.text); !allowed) {
    co_return refuse<nlohmann::json>(allowed.error().display());
  }
  auto connecting = connect_for(agent->node, *device, Capability::MyDrop);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<nlohmann::json>(node_level_text(session.error()));
  // A link travels in its checked form, a text exactly as the policy read it. The text is moved
  // only in the second branch, so the two never compete for it. Both ask for 604,800 seconds,
  // which is 7 days of 86,400.
  drop::DropPush push = link ? drop::DropPush{drop::DropPush::Url{std::move(*link), kDropTtlSecs}}
                             : drop::DropPush{drop::DropPush::Text{std::move(params.text), kDropTtlSecs}};
  auto pushing = push_one(std::move(*session), Capability::MyDrop, MessageType::DropPush, std::move(push));
  auto pushed = co_await std::move(pushing);
  if (!pushed) co_return refuse<nlohmann::json>(node_level_text(pushed.error()));
  co_return json_reply(nullptr);
}

// A drop push's failures belong to the Ra Ruda family: "ra ruda: session: ..." and "ra ruda: transfer: ...".
std::string drop_session_text(const RoadError& error) {
  // Only session errors take the family's prefix here; the other kinds of road error keep their
  // usual node text.
  if (const auto* session = std::get_if<session::SessionError>(&error)) {
    return node::NodeError::my_drop(drop::DropError::session(session->display())).display();
  }
  return node_level_text(error);
}
std::string drop_transfer_text(const transfer::TransferError& error) {
  return node::NodeError::my_drop(drop::DropError::transfer(error.display())).display();
}

// The files go on the push's own stream, right after the push, without extra
// lanes or progress events; stopping the node stops them.
rt::Task<TextResult<transfer::TransferSummary>> drop_files(std::shared_ptr<Agent> agent, req::DropFiles params) {
  using Out = transfer::TransferSummary;
  // The manifest builder takes file system paths, so the request's strings are converted once, up
  // front.
  std::vector<std::filesystem::path> paths(params.paths.begin(), params.paths.end());
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<Out>(device.error());
  auto connecting = connect_for(agent->node, *device, Capability::MyDrop);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<Out>(node_level_text(session.error()));
  // One token covers both the manifest and the sending, so stopping the node ends whichever of
  // them is running.
  const rt::CancellationToken token = agent->node->cancel.child();
  // Building the manifest works on the files, so it runs on the worker pool. It needs the peer's
  // id from the session, which is one reason the connection comes first; an unreachable device is
  // thus reported before the files are looked at.
  auto building = rt::run_blocking(
      agent->node->workers,
      [paths, own = agent->node->own_id(), peer = session->peer().device_id] {
        return transfer::build_transfer_manifest(paths, own, peer, transfer::kDefaultChunkSize);
      },
      token);
  auto built = co_await std::move(building);
  // The outer failure means the job did not run to its end and is told as a cancelled transfer.
  // The inner one, below, is the builder's own error, such as it reports for the given paths.
  if (!built) co_return refuse<Out>(drop_transfer_text(transfer::TransferError::cancelled()));
  if (!*built) co_return refuse<Out>(drop_transfer_text(built->error()));
  // The session is passed on without a move, unlike in push_one, because its peer is read again
  // for the transfer's input.
  auto opening = open_road_stream(*session, Capability::MyDrop);
  auto stream = co_await std::move(opening);
  if (!stream) co_return refuse<Out>(drop_session_text(stream.error()));
  // Announces that files follow. No Ack is awaited here: the same stream goes straight to the
  // sender, so this message must be out before the transfer starts.
  auto pushing = stream->send(MessageType::DropPush, drop::DropPush{drop::DropPush::Files{kDropTtlSecs}});
  if (auto pushed = co_await std::move(pushing); !pushed) co_return refuse<Out>(drop_session_text(pushed.error()));
  // The fields are filled by position, so a change to their order in SendFilesInput must be
  // followed here. The stream, manifest and sources move in and are not to be used afterwards; the
  // manifest and sources belong together and come from the same build.
  transfer::SendFilesInput input{std::move(*stream),
                                 std::move((*built)->manifest),
                                 std::move((*built)->sources),
                                 session->peer().device_id,
                                 std::nullopt,
                                 token,
                                 {}};
  auto sending = transfer::send_files_to_device(agent->node->workers, std::move(input));
  auto sent = co_await std::move(sending);
  if (!sent) co_return refuse<Out>(drop_transfer_text(sent.error()));
  co_return reply(std::move(*sent));
}

// The store works on its index file: off the network thread.
template <class F>
rt::Task<TextResult<std::invoke_result_t<F&>>> on_node_workers(const Agent& agent, F fn) {
  // The agent is a reference inside a coroutine, so the caller must keep it alive until the result
  // is in. The handlers below do so by holding their shared pointer while they await.
  auto running = rt::run_blocking(agent.node->workers, std::move(fn), agent.stop);
  auto done = co_await std::move(running);
  if (!done) co_return refuse<std::invoke_result_t<F&>>("cancelled");
  // The value of `fn` is wrapped as it is. When `fn` returns a result of its own, the caller gets
  // two layers and has to test both: "cancelled" on the outside, the store's or opener's error
  // inside.
  co_return reply(std::move(*done));
}

// Purging and listing share one job, in that order, so that expired items are dropped before the
// list is read.
rt::Task<TextResult<std::vector<drop::DropItem>>> my_drop(std::shared_ptr<Agent> agent, req::MyDrop) {
  auto listing = on_node_workers(*agent, [store = agent->node->drop_store] {
    (void)store->purge_expired_drop_items();  // a failed purge still lists what is there
    return store->list_drop_items();
  });
  co_return co_await std::move(listing);
}

rt::Task<TextResult<nlohmann::json>> remove_drop_item(std::shared_ptr<Agent> agent, req::RemoveDropItem params) {
  // The job owns the store reference and the id, so it needs nothing from this frame while it
  // runs.
  auto removing = on_node_workers(
      *agent, [store = agent->node->drop_store, id = std::move(params.id)] { return store->delete_drop_item(id); });
  auto removed = co_await std::move(removing);
  // Outer layer: the job was cancelled. The next line tests the store's own answer, and only when
  // both are good is the item reported as removed.
  if (!removed) co_return refuse<nlohmann::json>(std::move(removed).error());
  if (!*removed) co_return refuse<nlohmann::json>(removed->error().display());
  co_return json_reply(nullptr);
}

rt::Task<TextResult<nlohmann::json>> open_path(std::shared_ptr<Agent> agent, req::OpenPath params) {
  // The opener receives its outside effects as functions and an object, so the decision about a
  // path stays apart from the browser and the file manager.
  OpenPathServices services{
      .check_link = [](std::string_view text) -> std::optional<std::string> {
        auto link = url::check_link_url(text);
        // The reason for the failed check is dropped: the opener learns only whether the text is a
        // link, and gets the checked form if it is.
        if (!link) return std::nullopt;
        return std::move(*link);
      },
      .open_in_browser = [](const std::string& link) -> TextResult<void> { return url::open_link_in_browser(link); },
      .folders = std::make_shared<platform::DesktopFileManager>(),
  };
  // The download folder and the drop store's files folder are copied out here, before the job is
  // queued, so the worker does not read the node's configuration itself. Both go to the opener
  // along with the path.
  auto opening =
      on_node_workers(*agent, [services, path = std::move(params.path), received = agent->node->config.download_dir,
                               files = agent->node->drop_store->drop_files_dir()] {
        return open_received_path(path, received, files, services);
      });
  auto opened = co_await std::move(opening);
  if (!opened) co_return refuse<nlohmann::json>(std::move(opened).error());
  // The opener's refusal, as opposed to a cancelled job, is passed on with its text unchanged.
  if (!*opened) co_return refuse<nlohmann::json>(opened->error());
  co_return json_reply(nullptr);
}

}  // namespace

// Flattens an entry into the record that the local API shows. Fields that the entry has nothing
// for keep their defaults.
ClipboardHistoryItem clipboard_history_item_from_entry(const clipboard::ClipboardHistoryEntry& entry) {
  ClipboardHistoryItem item;
  item.from = entry.from;
  item.kind = std::string(entry.item.content.kind_name());
  item.copied_at = entry.item.copied_at;
  std::visit(
      [&](const auto& content) {
        using V = std::decay_t<decltype(content)>;
        // The test must be made at compile time, since each content type has different members.
        // Text and HTML give their plain text and a link its address, all in the one text field;
        // another kind of content leaves that field unset.
        if constexpr (std::is_same_v<V, clipboard::ClipboardContent::Text>) item.text = content.text;
        if constexpr (std::is_same_v<V, clipboard::ClipboardContent::Url>) item.text = content.url;
        if constexpr (std::is_same_v<V, clipboard::ClipboardContent::Html>) item.text = content.text;
      },
      entry.item.content.value);
  if (entry.thumbnail) {
    // The picture travels inside the reply, so a client can show it without a second request.
    // Base64 makes it a third larger: 3,000 bytes of PNG become 4,000 characters.
    item.thumbnail = "data:image/png;base64," + codec::base64_encode(entry.thumbnail->png);
    // The source image's size: the history shows "Image · w×h".
    item.width = entry.thumbnail->width;
    item.height = entry.thumbnail->height;
  }
  return item;
}

// The params type picks the slot in the table, so each type can have one handler here; setting the
// same type again would replace the earlier one. A method left out of this list is not found by
// the table.
void add_clipboard_methods(MethodTable& table) {
  table.set<req::SendClipboard>(send_clipboard);
  table.set<req::SendUrl>(send_url);
  table.set<req::SendContinue>(send_continue);
  table.set<req::ClipboardHistory>(clipboard_history);
  table.set<req::SetClipboardHistory>(set_clipboard_history);
  table.set<req::DropText>(drop_text);
  table.set<req::DropFiles>(drop_files);
  table.set<req::MyDrop>(my_drop);
  table.set<req::RemoveDropItem>(remove_drop_item);
  table.set<req::OpenPath>(open_path);
}

}  // namespace vhb::agent
