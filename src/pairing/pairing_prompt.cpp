/*
 * The fixed prompt's coroutine awaits nothing and ignores both arguments.
 */
#include "pairing/pairing_prompt.hpp"

namespace vhb::pairing {

rt::Task<bool> FixedPairingPrompt::confirm(identity::DeviceInfo, std::string) { co_return answer_; }

}  // namespace vhb::pairing
