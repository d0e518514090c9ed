/*
 * Joins two peer connections through two message queues, crossed so that what one end writes the
 * other reads. A connection keeps the state and handlers the test drives, its channel holds the
 * open flag and the message end, and open_channel brings both channels up. Handlers are called
 * with no lock of their object held, so they may call back into it. Closing one side closes both
 * queues and so ends the messages of both.
 */
#include "transport_webrtc/memory_stack.hpp"

#include <boost/asio/error.hpp>
#include <vector>

#include "transport_webrtc/message_queue.hpp"

namespace vhb::transport_webrtc {
namespace {

class MemoryMessageChannel final : public MessageChannel {
 public:
  MemoryMessageChannel(std::shared_ptr<MessageQueue> in, std::shared_ptr<MessageQueue> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  rt::Task<rt::IoResult<std::size_t>> read_message(std::span<std::uint8_t> buf) override { return in_->read(buf); }

  rt::Task<rt::IoResult<void>> send_message(std::span<const std::uint8_t> bytes) override {
    // A message of 65536 bytes passes; one of 65537 is refused before it reaches the queue.
    if (bytes.size() > kMemoryStackMaxMessage) co_return make_error_code(boost::asio::error::message_size);
    if (!out_->push(std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
      co_return make_error_code(boost::asio::error::broken_pipe);
    co_return rt::IoResult<void>{};
  }

  // Counts what the other end has still to read: two unread messages of 100 and 50 bytes give 150.
  std::size_t buffered_amount() const override { return out_->bytes(); }

  // Closing both queues lets the other end read what is queued and then get 0, while later sends
  // from either end fail with broken_pipe.
  rt::Task<void> close() override {
    in_->close();
    out_->close();
    co_return;
  }

  rt::Task<void> peer_closed(std::chrono::milliseconds limit) override { return wait_ended(*in_, limit); }

 private:
  std::shared_ptr<MessageQueue> in_;
  std::shared_ptr<MessageQueue> out_;
};

}  // namespace

void MemoryDataChannel::on_open(std::function<void()> fire) {
  std::unique_lock lock(mutex_);
  if (gone_) return;  // dropped unrun
  if (open_) {
    // The handler may call detach, which locks the same mutex.
    lock.unlock();
    fire();
    return;
  }
  on_open_ = std::move(fire);
}

StackResult<std::shared_ptr<MessageChannel>> MemoryDataChannel::detach() {
  std::lock_guard lock(mutex_);
  if (!open_ || !messages_) return std::string("data channel is not open");
  return messages_;
}

void MemoryDataChannel::open() {
  std::function<void()> fire;
  {
    std::lock_guard lock(mutex_);
    // A second open does nothing, and a stored handler is moved out below, so it runs at most
    // once.
    if (gone_ || open_) return;
    open_ = true;
    fire = std::move(on_open_);
    on_open_ = nullptr;
  }
  if (fire) fire();
}

void MemoryDataChannel::drop_handler() {
  // Declared before the lock, so the handler and what it captured are destroyed after the mutex is
  // released.
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  gone_ = true;
  dropped = std::move(on_open_);
  on_open_ = nullptr;
}

IceConnectionState MemoryPeerConnection::ice_connection_state() const {
  std::lock_guard lock(mutex_);
  return ice_;
}

void MemoryPeerConnection::on_ice_connection_state(std::function<void(IceConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  on_ice_ = std::move(handler);
}

void MemoryPeerConnection::on_connection_state(std::function<void(PeerConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  on_state_ = std::move(handler);
}

void MemoryPeerConnection::set_ice_state(IceConnectionState s) {
  std::function<void(IceConnectionState)> handler;
  {
    std::lock_guard lock(mutex_);
    ice_ = s;
    // Copied, not moved: the handler stays for later states. ice_ is set before it runs, so a
    // handler that asks for the state finds the new one.
    handler = on_ice_;
  }
  if (handler) handler(s);
}

void MemoryPeerConnection::set_connection_state(PeerConnectionState s) {
  std::function<void(PeerConnectionState)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_state_;
  }
  if (handler) handler(s);
}

std::size_t MemoryPeerConnection::close_calls() const {
  std::lock_guard lock(mutex_);
  return close_calls_;
}

// Only the first call does the work; later ones are counted and return at once, even if the first
// has not finished.
rt::Task<void> MemoryPeerConnection::close() {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = close_calls_++ == 0;
  }
  if (!first) co_return;
  std::shared_ptr<MessageChannel> messages;
  {
    // This lock ends before drop_handler, which takes the same mutex, and before the co_await.
    std::lock_guard lock(channel_->mutex_);
    messages = channel_->messages_;
  }
  channel_->drop_handler();
  if (messages) co_await messages->close();
  // Announced while the handlers are still in place, so they hear of the close before being
  // released below.
  set_ice_state(IceConnectionState::Closed);
  set_connection_state(PeerConnectionState::Closed);
  // The stack lets go of its handlers with the connection.
  std::lock_guard lock(mutex_);
  on_ice_ = nullptr;
  on_state_ = nullptr;
  on_channel_ = nullptr;
}

rt::Task<StackResult<std::shared_ptr<DataChannel>>> MemoryPeerConnection::create_data_channel(std::string) {
  std::lock_guard lock(mutex_);
  if (created_channel_) co_return std::string("the stand-in has one data channel");
  // Also tells open_channel not to hand this side its own channel.
  created_channel_ = true;
  co_return std::shared_ptr<DataChannel>(channel_);
}

void MemoryPeerConnection::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
  std::lock_guard lock(mutex_);
  on_channel_ = std::move(handler);
}

rt::Task<StackResult<SessionDescription>> MemoryPeerConnection::create_offer() {
  co_return SessionDescription{SdpType::Offer, "v=0\r\ns=memory offer\r\n"};
}

rt::Task<StackResult<SessionDescription>> MemoryPeerConnection::create_answer() {
  std::lock_guard lock(mutex_);
  if (!remote_offer_) co_return std::string("no remote offer to answer");
  co_return SessionDescription{SdpType::Answer, "v=0\r\ns=memory answer\r\n"};
}

rt::Task<StackResult<void>> MemoryPeerConnection::set_local_description(SessionDescription description) {
  bool complete = false;
  {
    std::lock_guard lock(mutex_);
    local_ = std::move(description);
    complete = !hold_gathering_;
  }
  // Set after local_ is stored, so a task woken by it finds a description.
  if (complete) gathered_->set();
  co_return StackResult<void>{};
}

rt::Task<StackResult<void>> MemoryPeerConnection::set_remote_description(SessionDescription description) {
  if (!description.sdp.starts_with("v=0")) co_return std::string("could not parse SDP");
  std::lock_guard lock(mutex_);
  remote_offer_ = description.type == SdpType::Offer;
  co_return StackResult<void>{};
}

std::optional<SessionDescription> MemoryPeerConnection::local_description() const {
  std::lock_guard lock(mutex_);
  if (!local_) return std::nullopt;
  // The candidate line goes onto a copy, so repeated calls do not pile it up in local_.
  auto d = *local_;
  // What gathering found so far, as the stack writes it into the text.
  if (gathered_->is_set()) d.sdp += "a=candidate:1 1 UDP 2122260223 127.0.0.1 9 typ host\r\n";
  return d;
}

void MemoryPeerConnection::inject_message(std::vector<std::uint8_t> bytes) {
  channel_->inbound_->push(std::move(bytes));
}

void MemoryPeerPair::open_channel() const {
  for (const auto& side : {a, b}) {
    std::function<void(std::shared_ptr<DataChannel>)> handler;
    {
      std::lock_guard lock(side->mutex_);
      if (!side->created_channel_) handler = side->on_channel_;
    }
    if (handler) handler(side->channel_);
  }
  // Both sides have been through their channel handlers by now, so an on_open set in one of them
  // runs here.
  a->channel_->open();
  b->channel_->open();
}

MemoryPeerPair make_memory_peer_pair() {
  MemoryPeerPair pair{std::make_shared<MemoryPeerConnection>(), std::make_shared<MemoryPeerConnection>()};
  auto a_to_b = std::make_shared<MessageQueue>();
  auto b_to_a = std::make_shared<MessageQueue>();
  // The arguments are in, then out: a reads b_to_a, which is the queue b writes.
  pair.a->channel_->messages_ = std::make_shared<MemoryMessageChannel>(b_to_a, a_to_b);
  pair.b->channel_->messages_ = std::make_shared<MemoryMessageChannel>(a_to_b, b_to_a);
  pair.a->channel_->inbound_ = b_to_a;
  pair.b->channel_->inbound_ = a_to_b;
  return pair;
}

}  // namespace vhb::transport_webrtc
