/*
 * Turns a source element into a stream of JPEG frames that a coroutine reads one at a time.
 * start() parses the pipeline text, hooks one heap-allocated Feed to both the appsink callbacks
 * and the bus handler, then hands pipeline and Feed to a GstCapture. From then on GStreamer's
 * threads put frames into the Feed's channel and next_frame() takes them out, until end of stream
 * or an error closes it. The callbacks hold the Feed as a raw pointer, so it must outlive the
 * pipeline's threads.
 */
#include "camera_gst/gst_camera.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "rt/frame_channel.hpp"

namespace vhb::camera_gst {

namespace {

// Never set back to false: GStreamer cannot be initialised again in a process once gst_deinit()
// has run.
std::atomic<bool> gst_shut_down{false};

// The static initialises GStreamer on the first call and caches the outcome; the flag is read on
// each call, so a cached true still becomes false after shutdown.
bool gst_ready() {
  static const bool ready = [] { return gst_init_check(nullptr, nullptr, nullptr) == TRUE; }();
  return ready && !gst_shut_down.load();
}

bool has_element(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

// What the streaming thread hands over: the newest frame, closed at the end
// of the stream or on the first pipeline error.
struct Feed {
  // GStreamer's streaming thread delivers frames and ends the feed at the
  // end of the stream; the bus's sync handler ends it on whichever
  // GStreamer thread posts an error.
  std::mutex mutex;
  // Optional so that close() can destroy the sender, after which deliver() drops whatever still
  // arrives.
  std::optional<rt::FrameSender<feature::CapturedFrame>> frames{std::in_place};
  // Must stay declared after `frames`: members are initialised in declaration order and this one
  // subscribes to that sender.
  rt::FrameReceiver<feature::CapturedFrame> receiver = frames->subscribe();

  void deliver(feature::CapturedFrame frame) {
    std::lock_guard lock(mutex);
    if (frames) frames->send(std::move(frame));
  }
  // May run twice, from on_eos and from the bus handler; resetting an empty optional does nothing.
  void close() {
    std::lock_guard lock(mutex);
    frames.reset();
  }
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  feature::CapturedFrame frame;
  // Without usable caps the frame still goes out, with its size fields left as they were
  // constructed.
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)) {
      frame.width = static_cast<std::uint32_t>(width);
      frame.height = static_cast<std::uint32_t>(height);
    }
  }
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // Copied, because the mapped bytes may not be used after the unmap.
      frame.jpeg.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
  }
  gst_sample_unref(sample);
  // A buffer that could not be mapped, or was empty, is skipped without ending the stream.
  if (!frame.jpeg.empty()) feed->deliver(std::move(frame));
  return GST_FLOW_OK;
}

void on_eos(GstAppSink*, gpointer data) { static_cast<Feed*>(data)->close(); }

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    static_cast<Feed*>(data)->close();
  }
  return GST_BUS_PASS;
}

class GstCapture final : public feature::CameraCapture {
 public:
  GstCapture(GstElement* pipeline, std::unique_ptr<Feed> feed) : pipeline_(pipeline), feed_(std::move(feed)) {}
  GstCapture(const GstCapture&) = delete;
  GstCapture& operator=(const GstCapture&) = delete;
  ~GstCapture() override {
    // Stops the streaming threads before the feed they write to goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    // feed_ is destroyed only after this body, so the handler that points at it is detached first.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
  }

  rt::Task<std::optional<feature::CapturedFrame>> next_frame() override {
    auto next = co_await feed_->receiver.changed();
    if (!next) co_return std::nullopt;
    co_return std::move(*next);
  }

 private:
  GstElement* pipeline_;
  std::unique_ptr<Feed> feed_;
};

}  // namespace

GstCamera::GstCamera(std::string source) : source_(std::move(source)) {}

bool GstCamera::available() const {
  if (!gst_ready()) return false;
  for (const char* name : {"videoconvert", "videoscale", "videorate", "jpegenc", "appsink"}) {
    if (!has_element(name)) return false;
  }
  // Only the element's name is looked up: "v4l2src device=/dev/video0" gives "v4l2src", and a
  // source without a space is taken whole.
  const auto first = source_.substr(0, source_.find(' '));
  return has_element(first.c_str());
}

std::string GstCamera::pipeline_for(feature::CameraParams params) const {
  // Any width up to the limit keeps the camera's own size when it fits; the
  // square pixels keep videoscale from stretching it.
  return fmt::format(
      "{} ! videoconvert ! videoscale ! video/x-raw,width=(int)[16,{}],pixel-aspect-ratio=(fraction)1/1 ! videorate "
      "! video/x-raw,framerate=(fraction){}/1 ! jpegenc ! appsink name=sink max-buffers=1 drop=true sync=false",
      source_, params.max_width, static_cast<unsigned>(params.fps));
}

rt::Task<boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>> GstCamera::start(
    feature::CameraParams params) {
  using R = boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>;
  if (!available()) co_return R(boost::system::in_place_error, "the camera pipeline is not available on this device");
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(pipeline_for(params).c_str(), &error);
  // The parser can report an error and still return a pipeline, so both are released here.
  if (error) {
    std::string text = error->message ? error->message : "the camera pipeline could not be built";
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    co_return R(boost::system::in_place_error, std::move(text));
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (!sink) {
    gst_object_unref(pipeline);
    co_return R(boost::system::in_place_error, "the camera pipeline has no sink");
  }
  auto feed = std::make_unique<Feed>();
  GstAppSinkCallbacks callbacks{};
  callbacks.eos = on_eos;
  callbacks.new_sample = on_new_sample;
  // appsink copies the callback struct, so the local may go; the Feed's address survives the later
  // move of its unique_ptr. Both hooks are set before PLAYING, so no early frame or error is
  // missed.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feed.get(), nullptr);
  gst_object_unref(sink);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, on_bus_message, feed.get(), nullptr);
  gst_object_unref(bus);
  // The capture owns the pipeline from here, so a failed start still ends in NULL.
  auto capture = std::make_unique<GstCapture>(pipeline, std::move(feed));
  // Only an immediate failure is caught here; an error during a state change still under way
  // closes the feed instead.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    co_return R(boost::system::in_place_error, "the camera could not be started");
  }
  co_return R(std::unique_ptr<feature::CameraCapture>(std::move(capture)));
}

void shut_down_gstreamer() {
  // The exchange lets one caller through, and the flag is up before GStreamer goes, so available()
  // already answers false.
  if (gst_shut_down.exchange(true) || !gst_is_initialized()) return;
  gst_deinit();
}

}  // namespace vhb::camera_gst
