#pragma once
// A camera for tests: hands out the frames it was given, in order, then ends
// (or repeats the last one for as long as it is asked), and remembers what
// each start asked for and how many captures are still open.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "feature/platform_services.hpp"

namespace vhb::node::test {

class ScriptedCamera final : public feature::CameraSource {
 public:
  std::vector<feature::CapturedFrame> frames;
  bool repeat_last = false;
  std::optional<std::string> start_error;

  bool available() const override { return true; }
  rt::Task<boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>> start(
      feature::CameraParams params) override {
    using R = boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>;
    {
      std::lock_guard lock(mutex_);
      started_.push_back(params);
    }
    if (start_error) co_return R(boost::system::in_place_error, *start_error);
    co_return R(std::make_unique<Capture>(*this));
  }

  std::vector<feature::CameraParams> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int open_captures() const { return open_.load(); }

  // A frame whose JPEG has `size` bytes, starting with the JPEG start marker.
  static feature::CapturedFrame frame_of(std::size_t size, std::uint32_t width = 320, std::uint32_t height = 240) {
    feature::CapturedFrame f{std::vector<std::uint8_t>(size, 0x11), width, height};
    if (size >= 2) f.jpeg[0] = 0xFF, f.jpeg[1] = 0xD8;
    return f;
  }

 private:
  class Capture final : public feature::CameraCapture {
   public:
    explicit Capture(ScriptedCamera& camera) : camera_(camera) { ++camera_.open_; }
    ~Capture() override { --camera_.open_; }
    rt::Task<std::optional<feature::CapturedFrame>> next_frame() override {
      if (next_ < camera_.frames.size()) co_return camera_.frames[next_++];
      if (camera_.repeat_last && !camera_.frames.empty()) co_return camera_.frames.back();
      co_return std::nullopt;
    }

   private:
    ScriptedCamera& camera_;
    std::size_t next_ = 0;
  };

  // start() is called by the camera feature on the network thread; the test
  // reads what was asked between runs of it.
  mutable std::mutex mutex_;
  std::vector<feature::CameraParams> started_;
  std::atomic<int> open_{0};
};

// A consent prompt for the camera that answers as told and counts its questions.
class ScriptedCameraConsent final : public feature::ConsentPrompt {
 public:
  std::atomic<bool> answer{true};
  std::atomic<int> asked{0};
  rt::Task<bool> ask(identity::DeviceInfo, protocol::Capability capability) override {
    ++asked;
    co_return answer.load() && capability == protocol::Capability::Camera;
  }
  rt::Task<bool> ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability, std::string) override {
    return ask(std::move(peer), capability);
  }
};

}  // namespace vhb::node::test
