/*
 * Drives libcurl's multi-socket interface from Asio: curl names the sockets and the timeout it
 * wants watched, and each event is passed back to it through `action`. The multi handle and both
 * tables are touched on one strand, so they need no lock; start_transfer and cancel_transfer may
 * be called from elsewhere because they post to it. A transfer lives in the table from `start`
 * until `take` removes it, and whoever takes it, finish or cancel, calls its completion. Asio
 * handlers hold the Impl weakly, so a pending wait does not keep it alive.
 */
#include "http/curl_multi.hpp"

#include <curl/curl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstdlib>
#include <optional>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace vhb::http {

namespace asio = boost::asio;

namespace {

// One socket that libcurl asked us to watch. The descriptor stays curl's: it
// is released, never closed, when curl is done with it.
struct SocketWatch {
  explicit SocketWatch(const asio::strand<rt::Executor>& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  // The directions curl last asked for, as CURL_POLL bits.
  int what = 0;
  // True while a wait for that direction is outstanding, so that a second one is not started
  // beside it.
  bool reading = false;
  bool writing = false;
  // Wait handlers share ownership of the watch and can run after curl has dropped the socket; this
  // flag tells them to do nothing.
  bool removed = false;
};

// One request from start to completion. Curl keeps raw pointers to this object and to its error
// buffer, so it stays on the heap at a fixed address while only the unique_ptr moves.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  Response response;
  std::size_t max_body = 0;
  BodySink sink;
  HeadSink on_head;
  bool head_seen = false;
  // Both stops reach curl as the same write error; these flags let `finish` tell a body over its
  // limit from a sink that had enough.
  bool too_large = false;
  bool stopped_by_sink = false;
  char error[CURL_ERROR_SIZE] = {};
  detail::Completion done;
  rt::CancellationToken::Registration on_cancel;

  ~Transfer() {
    // The easy handle goes first, since it still refers to the header list.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(rt::Executor ex, ClientOptions opts) : strand(asio::make_strand(ex)), timer(strand), options(std::move(opts)) {}

  ~Impl() {
    // Easy handles leave the multi handle before they are cleaned up, and the multi handle itself
    // goes last.
    for (auto& [id, t] : transfers) curl_multi_remove_handle(multi, t->easy);
    transfers.clear();
    for (auto& [fd, watch] : sockets) {
      watch->removed = true;
      watch->descriptor.release();
    }
    if (multi) curl_multi_cleanup(multi);
  }

  // Declared before the timer, which is constructed from it.
  asio::strand<rt::Executor> strand;
  asio::steady_timer timer;
  ClientOptions options;
  std::string ca_file;
  CURLM* multi = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;

  // Any event may complete transfers, so the finished ones are collected after each call into
  // curl.
  void action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      // The id and the result are copied out as arguments, because removing the handle inside
      // `finish` makes `msg` invalid.
      finish(t->id, msg->data.result);
    }
  }

  // The transfer out of the multi handle and the table, none when it ended already.
  std::unique_ptr<Transfer> take(std::uint64_t id) {
    // The first to take an id gets the transfer and later ones get null, so a finish and a cancel
    // that cross cannot both complete it.
    auto it = transfers.find(id);
    if (it == transfers.end()) return nullptr;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    t->on_cancel.reset();
    return t;
  }

  // An HTTP error status is still a Response: a 404 arrives here with CURLE_OK and is returned as
  // status 404. A sink's stop also counts as success, with the status received so far.
  void finish(std::uint64_t id, CURLcode code) {
    std::unique_ptr<Transfer> t = take(id);
    if (!t) return;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Curl reports -1 for an unknown length, and content_length then stays empty.
    if (length >= 0) t->response.content_length = static_cast<std::uint64_t>(length);
    auto done = std::move(t->done);
    // Tested before the code, which is only a write error here. With max_body at 4194304 the text
    // ends in "larger than 4194304 bytes".
    if (t->too_large) {
      done(HttpError(HttpError::Kind::body_too_large, std::to_string(t->max_body) + " bytes"));
    } else if (code != CURLE_OK && !t->stopped_by_sink) {
      // The error buffer holds the more exact text, but curl may leave it empty.
      done(HttpError(HttpError::Kind::transport, t->error[0] ? t->error : curl_easy_strerror(code)));
    } else {
      t->response.status = static_cast<int>(status);
      done(std::move(t->response));
    }
  }

  void cancel(std::uint64_t id) {
    std::unique_ptr<Transfer> t = take(id);
    if (!t) return;
    auto done = std::move(t->done);
    done(HttpError(HttpError::Kind::cancelled));
  }

  // The bits are tested apart, so CURL_POLL_INOUT starts both waits; a direction already waiting
  // is skipped in wait_on.
  void arm(const std::shared_ptr<SocketWatch>& watch, curl_socket_t fd) {
    if (watch->what & CURL_POLL_IN)
      wait_on(watch, fd, asio::posix::descriptor_base::wait_read, &SocketWatch::reading, CURL_CSELECT_IN);
    if (watch->what & CURL_POLL_OUT)
      wait_on(watch, fd, asio::posix::descriptor_base::wait_write, &SocketWatch::writing, CURL_CSELECT_OUT);
  }

  // One wait of one direction at a time; when it fires, curl acts on the
  // socket and the watch is armed again for what curl still wants.
  void wait_on(const std::shared_ptr<SocketWatch>& watch, curl_socket_t fd,
               asio::posix::descriptor_base::wait_type type, bool SocketWatch::*pending, int select) {
    if (watch.get()->*pending) return;
    watch.get()->*pending = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    // The handler owns the watch but not the Impl: the flags it writes stay valid even when the
    // socket or the whole client has gone.
    watch->descriptor.async_wait(type, [weak, watch, fd, pending, select](const boost::system::error_code& ec) {
      watch.get()->*pending = false;
      auto self = weak.lock();
      if (ec || !self || watch->removed) return;
      self->action(fd, select);
      // The action may have made curl drop this socket through on_socket, so the flag is tested
      // again before the next wait.
      if (!watch->removed) self->arm(watch, fd);
    });
  }

  // Called by curl from within its own functions. It only records what curl wants and starts
  // waits; it never calls back into the multi handle.
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
      auto it = self->sockets.find(fd);
      if (it != self->sockets.end()) {
        it->second->removed = true;
        // Releasing also cancels pending waits; their handlers then run with an error and return.
        it->second->descriptor.release();
        self->sockets.erase(it);
      }
      return 0;
    }
    auto& watch = self->sockets[fd];
    if (!watch) {
      watch = std::make_shared<SocketWatch>(self->strand);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) return -1;
    }
    watch->what = what;
    self->arm(watch, fd);
    return 0;
  }

  // Curl keeps a single timeout, and -1 deletes it. A timeout of 0 also goes through the timer,
  // because curl must not be called again from inside its callback.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, whose handler returns on the error code.
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Impl> weak = self->weak_from_this();
    self->timer.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Returning fewer bytes than were given makes curl end the transfer with a write error; every
  // refusal below relies on that.
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t->on_head && !t->head_seen) {
      t->head_seen = true;
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      std::optional<std::uint64_t> announced;
      if (length >= 0) announced = static_cast<std::uint64_t>(length);
      if (!t->on_head(static_cast<int>(status), announced)) {
        t->stopped_by_sink = true;
        return 0;
      }
    }
    if (t->sink) {
      if (!t->sink({reinterpret_cast<const std::uint8_t*>(data), len})) {
        t->stopped_by_sink = true;
        return 0;
      }
      return len;
    }
    // Tested before appending, so the body never passes the limit. With max_body 10 and 8 bytes
    // held, a piece of 2 still fits, while a piece of 3 is refused.
    if (t->response.body.size() + len > t->max_body) {
      t->too_large = true;
      return 0;
    }
    t->response.body.append(data, len);
    return len;
  }

  // Runs on the strand. All options are set before the handle joins the multi handle, where curl
  // begins to work on it.
  void start(std::unique_ptr<Transfer> t, Request request) {
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // Keeps curl from using signals for its timeouts, which do not mix with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A request dropped while its host name is still being looked up
    // (a long poll when the program stops) leaves libcurl's resolver thread
    // to end on its own instead of waiting for it: a lookup that gets no
    // answer held the stop for the resolver's whole time-out.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read SSL_CERT_FILE itself; a test CA or a corporate
    // bundle comes through it.
    if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
    if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.connect_timeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // The request's own limit replaces the client's, and a zero given there switches the limit off
    // for this request.
    const auto whole = request.timeout.value_or(options.timeout);
    if (whole.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
    if (options.idle_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Curl counts whole seconds here, so the time is rounded up: 1500 ms becomes 2, and 1 ms
      // becomes 1 instead of 0, which would turn the check off.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((options.idle_timeout.count() + 999) / 1000));
    }
    // Curl does not copy POSTFIELDS, so the body moves into the transfer and lives as long as the
    // handle.
    t->request_body = std::move(request.body);
    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.c_str());
      // The explicit size lets a body contain zero bytes; otherwise curl would measure it with
      // strlen.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    }
    // No "Expect: 100-continue" pause before a body.
    t->headers = curl_slist_append(t->headers, "Expect:");
    for (const auto& [name, value] : request.headers)
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    t->max_body = request.max_body;
    t->sink = std::move(request.sink);
    t->on_head = std::move(request.on_head);

    const std::uint64_t id = t->id;
    std::weak_ptr<Impl> weak = weak_from_this();
    auto strand_copy = strand;
    // The token may fire on another thread, so the cancel is posted to the strand. It therefore
    // runs after this function, when the transfer is already in the table. The strand is copied so
    // that the callback never reaches into an Impl that is gone.
    t->on_cancel = request.cancel.on_cancel([weak, strand_copy, id] {
      asio::post(strand_copy, [weak, id] {
        if (auto s = weak.lock()) s->cancel(id);
      });
    });
    Transfer* raw = t.get();
    // Entered in the table before curl gets the handle, so that a failed add can be completed
    // through `finish`.
    transfers.emplace(id, std::move(t));
    if (curl_multi_add_handle(multi, raw->easy) != CURLM_OK) finish(id, CURLE_FAILED_INIT);
  }
};

// A host written Foo.Invalid.:8443 is cut at the colon, lowered and freed of its last dot to
// foo.invalid, which matches; what comes back is Foo.Invalid. as it was written. A URL without a
// scheme gives none.
std::optional<std::string> reserved_invalid_host(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  // The path and query are cut off first, so an @ in them is not mistaken for the end of the user
  // info.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return std::nullopt;  // an IPv6 literal
  const std::string_view host = rest.substr(0, rest.find(':'));
  std::string name;
  for (const char c : host) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view bare = name;
  while (bare.ends_with('.')) bare.remove_suffix(1);
  // The leading dot matters: a.invalid matches, but notinvalid does not.
  if (bare == "invalid" || bare.ends_with(".invalid")) return std::string(host);
  return std::nullopt;
}

std::optional<std::string> header_refusal(std::string_view name, std::string_view value) {
  // Taking unsigned char lets bytes from 0x80 up pass; as signed values they would be negative and
  // count as control characters.
  auto bad = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
  for (unsigned char c : name) {
    if (bad(c) || c == ':' || c == ' ') return "invalid HTTP header name `" + std::string(name) + "`";
  }
  for (unsigned char c : value) {
    if (bad(c)) return "invalid HTTP header value for `" + std::string(name) + "`";
  }
  return std::nullopt;
}

namespace detail {

HttpResult<std::shared_ptr<Client::Impl>> make_impl(rt::Executor ex, ClientOptions options) {
  global_init();
  auto impl = std::make_shared<Client::Impl>(std::move(ex), std::move(options));
  // Read once for each client, and an empty variable counts as unset.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) impl->ca_file = ca;
  impl->multi = curl_multi_init();
  if (!impl->multi) return HttpError(HttpError::Kind::setup, "curl_multi_init");
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Client::Impl::on_socket);
  // Curl gets a plain pointer, which holds because the Impl cleans up the multi handle in its own
  // destructor.
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Client::Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return impl;
}

// A request refused up front calls `done` on the caller's thread before this returns. The id
// returned then belongs to no table entry, so cancelling it later does nothing.
std::uint64_t start_transfer(const std::shared_ptr<Client::Impl>& impl, Request request, Completion done) {
  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  t->done = std::move(done);
  // Ids are handed out here, off the strand, so the caller has one at once.
  static std::atomic<std::uint64_t> next{1};
  t->id = next.fetch_add(1);
  const std::uint64_t id = t->id;
  if (!t->easy) {
    t->done(HttpError(HttpError::Kind::setup, "curl_easy_init"));
    return id;
  }
  // A name under the reserved "invalid" domain resolves nowhere: answered
  // at once, as the resolver would after its own time-outs, and without a
  // lookup the resolver polls every quarter of a second while no name
  // server answers (the built-in addresses are such names).
  if (auto host = reserved_invalid_host(request.url)) {
    t->done(HttpError(HttpError::Kind::transport, "Could not resolve host: " + *host));
    return id;
  }
  for (const auto& [name, value] : request.headers) {
    if (auto refused = header_refusal(name, value)) {
      t->done(HttpError(HttpError::Kind::transport, *refused));
      return id;
    }
  }
  // A cancel requested after this returns is posted to the same strand later, so it runs after the
  // start and finds the transfer.
  asio::post(impl->strand, [impl, t = std::move(t), request = std::move(request)]() mutable {
    impl->start(std::move(t), std::move(request));
  });
  return id;
}

void cancel_transfer(const std::shared_ptr<Client::Impl>& impl, std::uint64_t id) {
  asio::post(impl->strand, [impl, id] { impl->cancel(id); });
}

}  // namespace detail
}  // namespace vhb::http
