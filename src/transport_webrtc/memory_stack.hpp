#pragma once
// A WebRTC stack in memory, for tests: two peer connections joined to each
// other, each with its end of one data channel. Nothing happens by itself:
// the test sets the ICE and connection states and opens the channel, and so
// drives every branch of the set-up on the test clock. Messages keep the
// stack's rules: at most 64 KiB each, in order, with the bytes the other end
// has not read yet counted as buffered. Descriptions are short texts that
// begin "v=0"; any other text is refused as the stack refuses what it cannot parse.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

// The largest message the stand-in accepts, as the real stack.
inline constexpr std::size_t kMemoryStackMaxMessage = 64 * 1024;

class MemoryPeerConnection;
class MessageQueue;
struct MemoryPeerPair;
MemoryPeerPair make_memory_peer_pair();

class MemoryDataChannel final : public DataChannel {
 public:
  void on_open(std::function<void()> fire) override;
  StackResult<std::shared_ptr<MessageChannel>> detach() override;

 private:
  friend class MemoryPeerConnection;
  friend struct MemoryPeerPair;
  friend MemoryPeerPair make_memory_peer_pair();
  std::mutex mutex_;
  bool open_ = false;
  bool gone_ = false;
  std::function<void()> on_open_;
  std::shared_ptr<MessageChannel> messages_;
  std::shared_ptr<MessageQueue> inbound_;  // the queue this end reads
  void open();
  void drop_handler();
};

class MemoryPeerConnection final : public PeerConnection {
 public:
  IceConnectionState ice_connection_state() const override;
  void on_ice_connection_state(std::function<void(IceConnectionState)> handler) override;
  void on_connection_state(std::function<void(PeerConnectionState)> handler) override;
  rt::Task<void> close() override;
  rt::Task<StackResult<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) override;
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override;
  rt::Task<StackResult<SessionDescription>> create_offer() override;
  rt::Task<StackResult<SessionDescription>> create_answer() override;
  rt::Task<StackResult<void>> set_local_description(SessionDescription description) override;
  rt::Task<StackResult<void>> set_remote_description(SessionDescription description) override;
  std::shared_ptr<rt::Event> gathering_complete() override { return gathered_; }
  std::optional<SessionDescription> local_description() const override;

  // Gathering completes when the local description is set, unless held.
  void hold_gathering() { hold_gathering_ = true; }
  // Test controls: each calls the handler in place, as a stack thread would.
  void set_ice_state(IceConnectionState s);
  void set_connection_state(PeerConnectionState s);
  std::shared_ptr<MemoryDataChannel> channel() const { return channel_; }
  std::size_t close_calls() const;
  // Puts a message of any size in this end's inbound queue, as a peer whose
  // stack allows larger messages would send it.
  void inject_message(std::vector<std::uint8_t> bytes);

 private:
  friend struct MemoryPeerPair;
  friend MemoryPeerPair make_memory_peer_pair();
  mutable std::mutex mutex_;
  IceConnectionState ice_ = IceConnectionState::New;
  std::function<void(IceConnectionState)> on_ice_;
  std::function<void(PeerConnectionState)> on_state_;
  std::size_t close_calls_ = 0;
  bool created_channel_ = false;
  bool remote_offer_ = false;
  bool hold_gathering_ = false;
  std::optional<SessionDescription> local_;
  std::shared_ptr<rt::Event> gathered_ = std::make_shared<rt::Event>();
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_;
  std::shared_ptr<MemoryDataChannel> channel_ = std::make_shared<MemoryDataChannel>();
};

struct MemoryPeerPair {
  std::shared_ptr<MemoryPeerConnection> a;
  std::shared_ptr<MemoryPeerConnection> b;
  // Opens the channel at both ends (their open handlers run); the end that
  // did not create it is first handed to its peer connection's channel handler.
  void open_channel() const;
};

MemoryPeerPair make_memory_peer_pair();

}  // namespace vhb::transport_webrtc
