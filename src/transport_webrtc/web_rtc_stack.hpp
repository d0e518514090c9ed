#pragma once
// What the transport needs of a WebRTC stack, and nothing more: a peer
// connection with its ICE and connection states, and one data channel read
// and written as whole messages (detached mode) with its send-buffer level.
// The GStreamer form and the in-memory stand-in implement it.
//
// Handlers are called on the stack's own threads: they must only record a
// value or post work, never wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "rt/event.hpp"
#include "rt/task.hpp"

namespace vhb::transport_webrtc {

enum class IceConnectionState : std::uint8_t {
  Unspecified,
  New,
  Checking,
  Connected,
  Completed,
  Disconnected,
  Failed,
  Closed
};
enum class PeerConnectionState : std::uint8_t { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// Lower-case names: "connected", "failed" ...
std::string_view state_name(IceConnectionState s);
std::string_view state_name(PeerConnectionState s);

// A stack's refusal, as the stack words it.
template <class T>
using StackResult = boost::system::result<T, std::string>;

// The detached channel: whole messages in order, reliably. A message that
// does not fit the reader's buffer is an error (the message is lost).
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  // The next message's length; 0 once the channel has closed.
  virtual rt::Task<rt::IoResult<std::size_t>> read_message(std::span<std::uint8_t> buf) = 0;
  // Queues one binary message; fails once the channel is closed or when the
  // message is larger than the stack accepts.
  virtual rt::Task<rt::IoResult<void>> send_message(std::span<const std::uint8_t> bytes) = 0;
  // Bytes queued for sending that the stack has not handed to the network yet.
  virtual std::size_t buffered_amount() const = 0;
  // Closes the channel for both sides; completes once done. May be called again.
  virtual rt::Task<void> close() = 0;
  // Completes once the other side has closed the channel, or after `limit`.
  virtual rt::Task<void> peer_closed(std::chrono::milliseconds limit) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  // `fire` runs once when the channel is open (at once when it already is).
  // The stack lets go of the handler when the channel or its peer connection
  // goes away, so a handler that never ran is destroyed unrun.
  virtual void on_open(std::function<void()> fire) = 0;
  // Takes the message stream out of the stack; refused when the channel is
  // not open or was not created for detached use.
  virtual StackResult<std::shared_ptr<MessageChannel>> detach() = 0;
};

enum class SdpType : std::uint8_t { Offer, Answer };

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // Ordered and reliable, for detached use.
  virtual rt::Task<StackResult<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) = 0;
  // The channel the other side created, once its offer has been answered.
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;
  virtual rt::Task<StackResult<SessionDescription>> create_offer() = 0;
  virtual rt::Task<StackResult<SessionDescription>> create_answer() = 0;
  virtual rt::Task<StackResult<void>> set_local_description(SessionDescription description) = 0;
  // The stack parses the text; a text it cannot read is refused.
  virtual rt::Task<StackResult<void>> set_remote_description(SessionDescription description) = 0;
  // Set once ICE gathering has completed; ask for it before the local
  // description is set, so the completion cannot be missed.
  virtual std::shared_ptr<rt::Event> gathering_complete() = 0;
  // The pending local description, else the current one, with the gathered
  // candidates in its text.
  virtual std::optional<SessionDescription> local_description() const = 0;
  virtual IceConnectionState ice_connection_state() const = 0;
  // Replaces the handler; it sees every later change.
  virtual void on_ice_connection_state(std::function<void(IceConnectionState)> handler) = 0;
  virtual void on_connection_state(std::function<void(PeerConnectionState)> handler) = 0;
  // Ends the peer connection and its channels; may be called again after.
  virtual rt::Task<void> close() = 0;
};

}  // namespace vhb::transport_webrtc
