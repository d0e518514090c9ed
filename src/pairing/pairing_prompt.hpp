#pragma once
// How pairing asks a user to compare the short authentication string shown on
// both screens and to accept or decline the other device.
#include <memory>
#include <string>

#include "identity/device_info.hpp"
#include "rt/task.hpp"

namespace vhb::pairing {

class PairingPrompt {
 public:
  virtual ~PairingPrompt() = default;
  // True when the user accepts. Never fails: any trouble on the way to the
  // user is false. The caller may abandon the wait at any moment (its time
  // limit, the end of the attempt); the implementation must cope with that.
  // Several tasks may call one prompt at the same time.
  virtual rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) = 0;
};

using SharedPairingPrompt = std::shared_ptr<PairingPrompt>;

// Answers every request at once with its one answer.
class FixedPairingPrompt final : public PairingPrompt {
 public:
  explicit FixedPairingPrompt(bool answer) : answer_(answer) {}
  rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) override;

 private:
  bool answer_;
};

}  // namespace vhb::pairing
