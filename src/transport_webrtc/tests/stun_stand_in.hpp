#pragma once
// A STUN server for tests on loopback, on a thread of its own: it counts the
// Binding requests it receives and, unless told to stay silent, answers each
// in the classic form with a mapped address of the documentation range
// (203.0.113.7), so that a server-reflexive candidate can be told from a host one.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vhb::transport_webrtc::test {

inline constexpr const char* kStandInMappedAddress = "203.0.113.7";

class StunStandIn {
 public:
  enum class Mode { answer, silent };
  explicit StunStandIn(Mode mode);
  ~StunStandIn();
  StunStandIn(const StunStandIn&) = delete;
  StunStandIn& operator=(const StunStandIn&) = delete;

  // "stun:127.0.0.1:<port>"
  std::string url() const;
  int requests() const { return requests_.load(); }

 private:
  void serve();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Mode mode_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vhb::transport_webrtc::test
