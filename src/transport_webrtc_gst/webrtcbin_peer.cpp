#include "transport_webrtc_gst/webrtcbin_peer.hpp"

#include <girepository.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

#include "rt/blocked_wait.hpp"

namespace vhb::transport_webrtc_gst {

using namespace transport_webrtc;

namespace {

// Pipelines made and not yet NULL.
std::atomic<std::size_t> g_open_pipelines{0};

// GstWebRTCSDPType, whose header is not installed.
constexpr gint kSdpOffer = 1;
constexpr gint kSdpAnswer = 3;
// How long a close waits for the channels' own close to go out.
constexpr std::chrono::milliseconds kChannelCloseWait{500};
// How long a close waits for what the channels still buffer to go out.
constexpr std::chrono::milliseconds kChannelFlushWait{1000};
// How long the association outlives the channels' close: the other side's
// last data may still wait for its acknowledgement, which SCTP delays by up
// to 200 ms. Taken down before, the other side keeps sending it, keeps its
// channel open meanwhile and hears of the end only when its ICE checks fail.
constexpr std::chrono::milliseconds kSctpAckLinger{300};

// What webrtcbin's development headers would give, found in its typelib:
// making a session description, its sdp field, and the data channel's send
// that reports a refused message instead of dropping it.
struct Introspected {
  GType description_type = 0;
  GIBaseInfo* description = nullptr;
  GIFunctionInfo* description_new = nullptr;
  gint sdp_offset = 0;
  GIBaseInfo* channel = nullptr;
  GIFunctionInfo* send_data_full = nullptr;
  std::string error;
};

std::string take_error(GError* e, std::string_view fallback) {
  std::string text = e && e->message ? e->message : std::string(fallback);
  if (e) g_error_free(e);
  return text;
}

const Introspected& introspected() {
  static Introspected gi;
  static std::once_flag once;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      gi.error = take_error(err, "GStreamer did not start");
      return;
    }
    // Loading the element registers the library's types.
    if (GstElement* probe = gst_element_factory_make("webrtcbin", nullptr)) {
      gst_object_unref(probe);
    } else {
      gi.error = "the webrtcbin element is not installed";
      return;
    }
    if (!g_irepository_require(nullptr, "GstWebRTC", "1.0", GIRepositoryLoadFlags(0), &err)) {
      gi.error = take_error(err, "the GstWebRTC typelib is not installed");
      return;
    }
    gi.description = g_irepository_find_by_name(nullptr, "GstWebRTC", "WebRTCSessionDescription");
    gi.channel = g_irepository_find_by_name(nullptr, "GstWebRTC", "WebRTCDataChannel");
    if (!gi.description || !gi.channel) {
      gi.error = "the GstWebRTC typelib lacks its types";
      return;
    }
    gi.description_new = g_struct_info_find_method(reinterpret_cast<GIStructInfo*>(gi.description), "new");
    GIFieldInfo* sdp = g_struct_info_find_field(reinterpret_cast<GIStructInfo*>(gi.description), "sdp");
    gi.send_data_full = g_object_info_find_method(reinterpret_cast<GIObjectInfo*>(gi.channel), "send_data_full");
    if (!gi.description_new || !sdp || !gi.send_data_full) {
      gi.error = "the GstWebRTC typelib lacks its functions";
      return;
    }
    gi.sdp_offset = g_field_info_get_offset(sdp);
    g_base_info_unref(sdp);
    gi.description_type = g_type_from_name("GstWebRTCSessionDescription");
  });
  return gi;
}

std::string enum_nick(GObject* object, const char* property) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return {};
  gint value = 0;
  g_object_get(object, property, &value, nullptr);
  GEnumValue* v = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
  return v && v->value_nick ? v->value_nick : std::string();
}

IceConnectionState ice_state_of(std::string_view nick) {
  using S = IceConnectionState;
  for (S s : {S::New, S::Checking, S::Connected, S::Completed, S::Disconnected, S::Failed, S::Closed})
    if (state_name(s) == nick) return s;
  return S::Unspecified;
}

PeerConnectionState peer_state_of(std::string_view nick) {
  using S = PeerConnectionState;
  for (S s : {S::New, S::Connecting, S::Connected, S::Disconnected, S::Failed, S::Closed})
    if (state_name(s) == nick) return s;
  return S::Unspecified;
}

std::optional<SessionDescription> description_of(gpointer boxed, SdpType type) {
  if (!boxed) return std::nullopt;
  auto* sdp = *reinterpret_cast<GstSDPMessage**>(static_cast<char*>(boxed) + introspected().sdp_offset);
  if (!sdp) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(sdp);
  SessionDescription d{type, text ? text : ""};
  g_free(text);
  return d;
}

// A promise whose reply goes to `fn` (on a GStreamer thread).
GstPromise* promise_calling(std::function<void(GstPromise*)> fn) {
  auto* held = new std::function<void(GstPromise*)>(std::move(fn));
  return gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) { (*static_cast<std::function<void(GstPromise*)>*>(data))(p); }, held,
      [](gpointer data) { delete static_cast<std::function<void(GstPromise*)>*>(data); });
}

// The reply's error, if it carries one.
std::optional<std::string> reply_error(const GstStructure* reply) {
  if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
  GError* err = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
  return take_error(err, "refused");
}

// What a signal handler holds of the object it calls: a weak reference,
// made strong for each call. GLib frees it with the handler, once no
// emission runs the handler any more, so an emission still under way on a
// GStreamer thread (libnice's thread lives as long as the ICE agent, past the
// pipeline's NULL) when the owner disconnects on another thread finds the
// owner alive or gone, never freed under it.
template <class T>
struct Held {
  std::weak_ptr<T> target;
  std::shared_ptr<T> lock() const { return target.lock(); }
};

template <class T>
gulong connect_held(gpointer instance, const char* signal, GCallback callback, std::weak_ptr<T> target) {
  return g_signal_connect_data(
      instance, signal, callback, new Held<T>{std::move(target)},
      [](gpointer data, GClosure*) { delete static_cast<Held<T>*>(data); }, GConnectFlags(0));
}

template <class T>
std::shared_ptr<T> held(gpointer data) {
  return static_cast<const Held<T>*>(data)->lock();
}

// Disconnects the handlers `ids` of `instance`.
void disconnect_all(gpointer instance, std::vector<gulong>& ids) {
  for (const gulong id : ids) g_signal_handler_disconnect(instance, id);
  ids.clear();
}

class Channel final : public GstChannel, public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(GObject* channel) : channel_(channel) { g_object_ref(channel_); }
  ~Channel() override {
    disconnect_all(channel_, handlers_);
    g_object_unref(channel_);
  }

  // Made with make_shared, then connected: the handlers hold it weakly.
  static std::shared_ptr<Channel> connected(GObject* channel) {
    auto c = std::make_shared<Channel>(channel);
    c->connect_signals();
    return c;
  }

  void on_open(std::function<void()> fire) override {
    std::unique_lock lock(mutex_);
    if (open_ || enum_nick(channel_, "ready-state") == "open") {
      open_ = true;
      lock.unlock();
      fire();
      return;
    }
    on_open_ = std::move(fire);
  }
  void on_message(std::function<void(std::vector<std::uint8_t>)> handler) override {
    std::vector<std::vector<std::uint8_t>> early;
    {
      std::lock_guard lock(mutex_);
      on_message_ = handler;
      early.swap(early_);
    }
    for (auto& m : early) handler(std::move(m));
  }
  void on_close(std::function<void()> handler) override {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      handler();
      return;
    }
    on_close_ = std::move(handler);
  }
  StackResult<void> send(std::span<const std::uint8_t> bytes) override {
    const auto& gi = introspected();
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GIArgument in[2];
    in[0].v_pointer = channel_;
    in[1].v_pointer = data;
    GIArgument ret;
    GError* err = nullptr;
    const bool invoked = g_function_info_invoke(gi.send_data_full, in, 2, nullptr, 0, &ret, &err);
    g_bytes_unref(data);
    if (!invoked || !ret.v_boolean) return take_error(err, "the data channel refused the message");
    return {};
  }
  std::size_t buffered_amount() const override {
    guint64 n = 0;
    g_object_get(channel_, "buffered-amount", &n, nullptr);
    return static_cast<std::size_t>(n);
  }
  void close() override { g_signal_emit_by_name(channel_, "close"); }
  // Blocks until the channel has closed or `until` has come.
  void wait_closed(std::chrono::steady_clock::time_point until) {
    const rt::BlockedWait waiting("a data channel's close (GStreamer's thread)");
    std::unique_lock lock(mutex_);
    closed_changed_.wait_until(lock, until, [&] { return closed_; });
  }

 private:
  void connect_signals() {
    const std::weak_ptr<Channel> weak = weak_from_this();
    handlers_.push_back(connect_held(channel_, "on-open", G_CALLBACK(+[](GObject*, gpointer data) {
                                       if (auto self = held<Channel>(data)) self->opened();
                                     }),
                                     weak));
    handlers_.push_back(connect_held(channel_, "on-close", G_CALLBACK(+[](GObject*, gpointer data) {
                                       if (auto self = held<Channel>(data)) self->ended();
                                     }),
                                     weak));
    handlers_.push_back(connect_held(channel_, "on-error", G_CALLBACK(+[](GObject*, GError*, gpointer data) {
                                       if (auto self = held<Channel>(data)) self->ended();
                                     }),
                                     weak));
    handlers_.push_back(
        connect_held(channel_, "on-message-data", G_CALLBACK(+[](GObject*, GBytes* bytes, gpointer data) {
                       auto self = held<Channel>(data);
                       if (!self) return;
                       gsize n = 0;
                       const auto* p = static_cast<const std::uint8_t*>(bytes ? g_bytes_get_data(bytes, &n) : nullptr);
                       self->received(std::vector<std::uint8_t>(p, p + n));
                     }),
                     weak));
  }

  void opened() {
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      fire = std::move(on_open_);
      on_open_ = nullptr;
    }
    if (fire) fire();
  }
  void ended() {
    std::function<void()> handler;
    std::function<void()> never_opened;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      closed_changed_.notify_all();
      handler = std::move(on_close_);
      never_opened = std::move(on_open_);  // dropped unrun: it never will open
      on_open_ = nullptr;
    }
    never_opened = nullptr;
    if (handler) handler();
  }
  void received(std::vector<std::uint8_t> bytes) {
    std::function<void(std::vector<std::uint8_t>)> handler;
    {
      std::lock_guard lock(mutex_);
      if (!on_message_) {
        early_.push_back(std::move(bytes));
        return;
      }
      handler = on_message_;
    }
    handler(std::move(bytes));
  }

  GObject* channel_;
  std::vector<gulong> handlers_;  // connected once, before any other thread sees the channel
  mutable std::mutex mutex_;
  std::condition_variable closed_changed_;
  bool open_ = false;
  bool closed_ = false;
  std::function<void()> on_open_;
  std::function<void()> on_close_;
  std::function<void(std::vector<std::uint8_t>)> on_message_;
  std::vector<std::vector<std::uint8_t>> early_;
};

class Peer final : public GstPeer, public std::enable_shared_from_this<Peer> {
 public:
  Peer(GstElement* pipeline, GstElement* webrtc) : pipeline_(pipeline), webrtc_(webrtc) {}
  // The pipeline is NULL before any handler goes; those still running on
  // another thread hold the peer themselves.
  ~Peer() override {
    close();
    if (ice_transport_) {
      disconnect_all(ice_transport_, ice_handlers_);
      g_object_unref(ice_transport_);
    }
    disconnect_all(webrtc_, handlers_);
    gst_object_unref(pipeline_);
  }

  void connect_signals() {
    const std::weak_ptr<Peer> weak = weak_from_this();
    handlers_.push_back(connect_held(webrtc_, "notify::ice-gathering-state",
                                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                       if (auto self = held<Peer>(data)) self->gathering_changed();
                                     }),
                                     weak));
    handlers_.push_back(connect_held(webrtc_, "notify::connection-state",
                                     G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer data) {
                                       if (auto self = held<Peer>(data))
                                         self->peer_state_changed(peer_state_of(enum_nick(o, "connection-state")));
                                     }),
                                     weak));
    handlers_.push_back(connect_held(webrtc_, "on-data-channel",
                                     G_CALLBACK(+[](GObject*, GObject* channel, gpointer data) {
                                       if (auto self = held<Peer>(data)) self->channel_arrived(channel);
                                     }),
                                     weak));
  }

  void create_offer(DescriptionDone done) override { create("create-offer", "offer", SdpType::Offer, std::move(done)); }
  void create_answer(DescriptionDone done) override {
    create("create-answer", "answer", SdpType::Answer, std::move(done));
  }

  void set_local_description(const SessionDescription& d, Done done) override {
    std::weak_ptr<Peer> weak = weak_from_this();
    set_description("set-local-description", d, [weak, done](StackResult<void> r) {
      if (auto self = weak.lock(); self && r) self->watch_ice_transport();
      done(std::move(r));
    });
  }
  void set_remote_description(const SessionDescription& d, Done done) override {
    set_description("set-remote-description", d, std::move(done));
  }

  void on_gathering_complete(std::function<void()> fire) override {
    {
      std::lock_guard lock(mutex_);
      if (enum_nick(G_OBJECT(webrtc_), "ice-gathering-state") != "complete") {
        on_gathered_ = std::move(fire);
        return;
      }
    }
    fire();
  }

  std::optional<SessionDescription> local_description() const override {
    gpointer desc = nullptr;
    g_object_get(webrtc_, "local-description", &desc, nullptr);
    if (!desc) return std::nullopt;
    const gint type = *static_cast<gint*>(desc);  // the struct's first member
    auto d = description_of(desc, type == kSdpAnswer ? SdpType::Answer : SdpType::Offer);
    g_boxed_free(introspected().description_type, desc);
    return d;
  }

  IceConnectionState ice_connection_state() const override {
    std::lock_guard lock(mutex_);
    return ice_transport_ ? ice_state_of(enum_nick(ice_transport_, "state")) : IceConnectionState::New;
  }
  void on_ice_connection_state(std::function<void(IceConnectionState)> handler) override {
    std::lock_guard lock(mutex_);
    on_ice_ = std::move(handler);
  }
  void on_connection_state(std::function<void(PeerConnectionState)> handler) override {
    std::lock_guard lock(mutex_);
    on_state_ = std::move(handler);
  }

  StackResult<std::shared_ptr<GstChannel>> create_data_channel(const std::string& label) override {
    GObject* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &channel);
    if (!channel) return std::string("the data channel could not be created");
    auto c = Channel::connected(channel);
    g_object_unref(channel);
    std::lock_guard lock(mutex_);
    channels_.push_back(c);
    return std::shared_ptr<GstChannel>(c);
  }
  void on_data_channel(std::function<void(std::shared_ptr<GstChannel>)> handler) override {
    std::lock_guard lock(mutex_);
    on_channel_ = std::move(handler);
  }

  void close() override {
    std::vector<std::shared_ptr<Channel>> channels;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      channels = channels_;
    }
    // The channel's close tells the peer; the pipeline alone would leave it
    // connected, and so would taking it down before the close has gone out.
    // A channel drops what it still buffers when it closes: that goes first.
    const rt::BlockedWait waiting("a peer connection's take-down (GStreamer's threads)");
    const auto flushed = std::chrono::steady_clock::now() + kChannelFlushWait;
    for (auto& c : channels)
      while (c->buffered_amount() > 0 && std::chrono::steady_clock::now() < flushed)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (auto& c : channels) c->close();
    const auto until = std::chrono::steady_clock::now() + kChannelCloseWait;
    for (auto& c : channels) c->wait_closed(until);
    if (!channels.empty()) std::this_thread::sleep_for(kSctpAckLinger);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    g_open_pipelines.fetch_sub(1);
    std::lock_guard lock(mutex_);
    on_ice_ = nullptr;
    on_state_ = nullptr;
    on_channel_ = nullptr;
    on_gathered_ = nullptr;
    channels_.clear();
  }

 private:
  void create(const char* signal, const char* field, SdpType type, DescriptionDone done) {
    GstPromise* promise = promise_calling([field, type, done](GstPromise* p) {
      const GstStructure* reply = gst_promise_get_reply(p);
      if (auto e = reply_error(reply)) return done(std::move(*e));
      const GValue* v = reply ? gst_structure_get_value(reply, field) : nullptr;
      auto d = v ? description_of(g_value_get_boxed(v), type) : std::nullopt;
      if (!d || d->sdp.empty()) return done(fmt_no(field));
      done(std::move(*d));
    });
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
    gst_promise_unref(promise);
  }
  static std::string fmt_no(const char* field) { return std::string("the stack made no ") + field; }

  void set_description(const char* signal, const SessionDescription& d, Done done) {
    // An empty text would trip the stack's own assertions.
    if (d.sdp.empty()) return done(std::string("empty SDP"));
    GstSDPMessage* sdp = nullptr;
    // The parser takes any text; webrtcbin then answers a text without a
    // version line or media with an answer of nothing, or not at all.
    const bool parsed = gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) == GST_SDP_OK && sdp &&
                        gst_sdp_message_get_version(sdp) && gst_sdp_message_medias_len(sdp) > 0;
    if (!parsed) {
      if (sdp) gst_sdp_message_free(sdp);
      return done(std::string("could not parse SDP"));
    }
    const auto& gi = introspected();
    GIArgument in[2];
    in[0].v_int = d.type == SdpType::Answer ? kSdpAnswer : kSdpOffer;
    in[1].v_pointer = sdp;  // taken by the description
    GIArgument ret;
    GError* err = nullptr;
    if (!g_function_info_invoke(gi.description_new, in, 2, nullptr, 0, &ret, &err) || !ret.v_pointer) {
      gst_sdp_message_free(sdp);
      return done(take_error(err, "the description could not be made"));
    }
    GstPromise* promise = promise_calling([done](GstPromise* p) {
      if (auto e = reply_error(gst_promise_get_reply(p))) return done(std::move(*e));
      done(StackResult<void>{});
    });
    g_signal_emit_by_name(webrtc_, signal, ret.v_pointer, promise);
    gst_promise_unref(promise);
    g_boxed_free(gi.description_type, ret.v_pointer);
  }

  // webrtcbin's own ICE connection state stays "new"; the ICE transport
  // under the data channel's SCTP transport has the real one, once the local
  // description is set.
  void watch_ice_transport() {
    GObject* sctp = nullptr;
    g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
    if (!sctp) return;
    GObject* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    if (!dtls) return;
    GObject* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    g_object_unref(dtls);
    if (!ice) return;
    {
      std::lock_guard lock(mutex_);
      if (ice_transport_) {
        g_object_unref(ice);
        return;
      }
      ice_transport_ = ice;
    }
    const gulong id = connect_held(ice, "notify::state", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer data) {
                                     if (auto self = held<Peer>(data))
                                       self->ice_state_changed(ice_state_of(enum_nick(o, "state")));
                                   }),
                                   weak_from_this());
    {
      std::lock_guard lock(mutex_);
      ice_handlers_.push_back(id);
    }
    ice_state_changed(ice_state_of(enum_nick(ice, "state")));
  }

  void ice_state_changed(IceConnectionState s) {
    std::function<void(IceConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_ice_;
    }
    if (handler) handler(s);
  }
  void peer_state_changed(PeerConnectionState s) {
    std::function<void(PeerConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_state_;
    }
    if (handler) handler(s);
  }
  void gathering_changed() {
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      if (enum_nick(G_OBJECT(webrtc_), "ice-gathering-state") != "complete") return;
      fire = std::move(on_gathered_);
      on_gathered_ = nullptr;
    }
    if (fire) fire();
  }
  void channel_arrived(GObject* channel) {
    auto c = Channel::connected(channel);
    std::function<void(std::shared_ptr<GstChannel>)> handler;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      channels_.push_back(c);
      handler = on_channel_;
    }
    if (handler) handler(c);
  }

  GstElement* pipeline_;
  GstElement* webrtc_;
  std::vector<gulong> handlers_;  // of webrtc_, connected before the pipeline plays
  mutable std::mutex mutex_;
  GObject* ice_transport_ = nullptr;
  std::vector<gulong> ice_handlers_;  // of ice_transport_, guarded by mutex_
  bool closed_ = false;
  std::function<void(IceConnectionState)> on_ice_;
  std::function<void(PeerConnectionState)> on_state_;
  std::function<void(std::shared_ptr<GstChannel>)> on_channel_;
  std::function<void()> on_gathered_;
  std::vector<std::shared_ptr<Channel>> channels_;
};

// NiceAgent settings: no router port mapping, and connectivity checks as
// keepalives, so that a vanished peer fails within about 50 s.
void configure_ice_agent(GstElement* webrtc, const GstIceConfig& config) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
    g_object_unref(agent);
  }
  // Once one address is added the agent stops finding its own: the caller
  // hands every address it wants offered.
  for (const auto& address : config.local_addresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
  }
  g_object_unref(ice);
}

}  // namespace

StackResult<std::shared_ptr<GstPeer>> create_webrtcbin_peer(const GstIceConfig& config) {
  const auto& gi = introspected();
  if (!gi.error.empty()) return gi.error;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline || !webrtc) {
    if (pipeline) gst_object_unref(pipeline);
    if (webrtc) gst_object_unref(webrtc);
    return std::string("webrtcbin could not be created");
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  g_object_set(webrtc, "bundle-policy", 3 /* max-bundle */, nullptr);
  if (!config.stun_urls.empty()) {
    std::string stun = config.stun_urls.front();
    if (stun.starts_with("stun:") && !stun.starts_with("stun://")) stun = "stun://" + stun.substr(5);
    g_object_set(webrtc, "stun-server", stun.c_str(), nullptr);
  }
  for (const auto& turn : config.turn_urls) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
  }
  configure_ice_agent(webrtc, config);
  g_open_pipelines.fetch_add(1);  // counted down by the peer's close, which sets it NULL
  auto peer = std::make_shared<Peer>(pipeline, webrtc);
  peer->connect_signals();
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::string("webrtcbin did not start");
  return std::shared_ptr<GstPeer>(peer);
}

std::size_t open_pipelines() { return g_open_pipelines.load(); }

void shut_down_gstreamer() {
  static std::mutex once;
  std::lock_guard lock(once);
  if (!gst_is_initialized() || open_pipelines() != 0) return;
  gst_deinit();
}

}  // namespace vhb::transport_webrtc_gst
