#pragma once
// The receiving side of a file transfer, as the Ra Ruda files push uses it:
// it owns the rest of the stream after the offer and gives the paths of the
// files it saved. The transfer subsystem provides the real one.
#include <boost/system/result.hpp>
#include <filesystem>
#include <memory>
#include <vector>

#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::feature {

class TransferApprover;

using ReceivedFiles = boost::system::result<std::vector<std::filesystem::path>, transfer::TransferError>;

class FileReceiver {
 public:
  virtual ~FileReceiver() = default;
  // Saves the offered files into `destination`, keeping the incomplete ones
  // in `partial`; `approver` is asked before anything is accepted. The stream
  // outlives the call.
  virtual rt::Task<ReceivedFiles> receive_files(session::SessionStream& stream, transfer::SharedManifest manifest,
                                                identity::DeviceInfo peer, std::filesystem::path destination,
                                                std::filesystem::path partial, identity::DeviceId own_id,
                                                std::shared_ptr<TransferApprover> approver,
                                                rt::CancellationToken cancel) = 0;
};

}  // namespace vhb::feature
