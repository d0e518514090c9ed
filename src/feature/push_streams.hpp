#pragma once
// Four one-shot pushes from another device: its clipboard, a link to open, a
// context to continue on this device, and an item for the Ra Ruda box. Each
// reads one request, checks it, hands it on, answers Ack or Error, ends the
// stream and tells the user interface what arrived.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "feature/feature_call.hpp"
#include "rt/task.hpp"

namespace vhb::clipboard {
class ClipboardHistory;
class ClipboardSink;
}  // namespace vhb::clipboard

namespace vhb::drop {
class DropStore;
}

namespace vhb::url {
class LinkOpener;
}

namespace vhb::feature {

class ClipboardChecks;
class ContinueSink;
class FileReceiver;
class TransferApprover;

inline constexpr std::size_t kMaxLinkTitleChars = 300;
inline constexpr std::string_view kMyDropFeature = "my_drop";
inline constexpr std::string_view kUrlFeature = "url";

// A link's title as it is shown: control characters (C0, DEL, C1) dropped,
// at most 300 characters kept. Absent stays absent; emptied stays empty.
std::optional<std::string> clean_link_title(const std::optional<std::string>& title);

rt::Task<void> serve_clipboard_stream(FeatureCall& call, clipboard::ClipboardSink& sink, const ClipboardChecks& checks,
                                      std::shared_ptr<clipboard::ClipboardHistory> history);
rt::Task<void> serve_url_stream(FeatureCall& call, url::LinkOpener& opener, const ClipboardChecks& checks);
rt::Task<void> serve_continue_stream(FeatureCall& call, ContinueSink& sink, const ClipboardChecks& checks);

// What a Ra Ruda push is stored with.
struct DropPushServices {
  std::shared_ptr<drop::DropStore> store;
  std::shared_ptr<const ClipboardChecks> checks;
  std::shared_ptr<FileReceiver> receiver;
  std::shared_ptr<TransferApprover> approver;
};
rt::Task<void> serve_drop_stream(FeatureCall& call, DropPushServices services);

// The same with the context's services: the dispatcher's entries. A context
// without the clipboard checks (or, for Ra Ruda, the store or the file
// receiver) answers not_supported.
rt::Task<void> serve_clipboard(FeatureCall& call);
rt::Task<void> serve_url(FeatureCall& call);
rt::Task<void> serve_continue(FeatureCall& call);
rt::Task<void> serve_drop(FeatureCall& call);

}  // namespace vhb::feature
