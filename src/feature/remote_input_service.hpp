#pragma once
// Remote input, the serving side: a paired device drives this device's
// pointer and keyboard over one remote_input stream. The user consents first;
// then every batch the peer sends is sanitised, held to a rate budget and
// handed to the injector, in order, until the peer ends the stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "feature/activity_report.hpp"
#include "feature/feature_call.hpp"
#include "feature/input_event.hpp"
#include "rt/clock.hpp"
#include "session/extended_error.hpp"

namespace vhb::feature {

class ConsentPrompt;
class InputInjector;

inline constexpr std::size_t kMaxInputBatch = 64;
inline constexpr std::uint32_t kInputEventsPerWindow = 1000;
inline constexpr std::chrono::seconds kInputRateWindow{1};
inline constexpr std::chrono::seconds kInputConsentLimit{60};

inline constexpr std::string_view kNoRemoteInputReply = "remote input is not supported on this device";
inline constexpr std::string_view kNoInputSinkText = "no input sink";
inline constexpr std::string_view kInputDeclinedReply = "declined by the user";
inline constexpr std::string_view kBatchTooLargeText = "batch too large";

// How many events one stream may still have injected: 1000 per window; a
// window lasts until the first batch that comes a whole second or more after it began.
class InputRateWindow {
 public:
  explicit InputRateWindow(rt::Instant start) : start_(start) {}
  // Sanitises `events` in place and keeps, in order, those that are to be
  // injected and fit the budget of the window that `now` falls in.
  void admit(std::vector<InputEvent>& events, rt::Instant now);

 private:
  rt::Instant start_;
  std::uint32_t count_ = 0;
};

// One remote input session on `stream`, to its end; the error names why it
// ended early. Takes the providers by reference: the caller holds them.
rt::Task<session::ExtendedResult<void>> serve_remote_input_stream(session::SessionStream& stream,
                                                                  identity::DeviceInfo peer, ConsentPrompt& host,
                                                                  InputInjector& injector, ActivityReport activity);

// The dispatcher's entry: the context's consent prompt and injector; an early
// end is published as feature_refused.
rt::Task<void> serve_remote_input(FeatureCall& call);

}  // namespace vhb::feature
