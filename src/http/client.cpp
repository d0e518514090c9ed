/*
 * Turns the callback of a libcurl transfer into an awaitable result: perform starts the transfer,
 * waits on a oneshot channel and cancels the transfer on every way out.
 */
#include "http/client.hpp"

#include "http/curl_multi.hpp"
#include "rt/oneshot.hpp"

namespace vhb::http {

HttpResult<std::shared_ptr<Client>> Client::create(rt::Executor ex, ClientOptions options) {
  auto impl = detail::make_impl(std::move(ex), std::move(options));
  if (!impl) return impl.error();
  return std::shared_ptr<Client>(new Client(std::move(*impl)));
}

Client::~Client() = default;

rt::Task<HttpResult<Response>> Client::perform(Request request) {
  auto [tx, rx] = rt::oneshot<HttpResult<Response>>();
  auto sender = std::make_shared<rt::OneshotSender<HttpResult<Response>>>(std::move(tx));
  const std::uint64_t id = detail::start_transfer(
      impl_, std::move(request), [sender](HttpResult<Response> result) { (void)sender->send(std::move(result)); });
  // A caller that stops waiting (its task aborted) ends the transfer with it.
  struct StopOnExit {
    std::shared_ptr<Impl> impl;
    std::uint64_t id;
    // After a normal end the id is no longer in the table, so this cancel does nothing.
    ~StopOnExit() { detail::cancel_transfer(impl, id); }
  } stop{impl_, id};
  auto got = co_await rx.recv();
  // The sender went away without an answer, which counts as cancelled.
  if (!got) co_return HttpError(HttpError::Kind::cancelled);
  co_return std::move(*got);
}

}  // namespace vhb::http
