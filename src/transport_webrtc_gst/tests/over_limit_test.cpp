// A data channel message over the 64 KiB limit ends the link, every time:
// 200 fresh links from Debian's Chromium (over_limit_page.mjs), each
// answered by the transport on webrtcbin, each sent one message of 65,537
// bytes; the link's end must reach both sides at once. (When the pipeline
// went as soon as the channel had closed, 60 of 200 pages heard of the end
// only when their ICE checks failed, 6 s later: the last of the message
// still waited for its acknowledgement.)
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "rt/deadline.hpp"
#include "rt/oneshot.hpp"
#include "rt/worker_pool.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "transport_webrtc/data_channel_pipe.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "transport_webrtc/offer_answer.hpp"
#include "transport_webrtc/tests/two_way.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace vhb::transport_webrtc_gst {
namespace {

using namespace transport_webrtc;

constexpr int kLinks = 200;
// This side ends its link 25 to 65 ms after the message, and the page hears
// of it within 130 ms.
constexpr int kEndHeardMs = 2000;

TEST(OverLimitMessage, EndsTheLinkEveryTime) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  testing::ChildProcess page(
      {"node", testing::source_file("src/transport_webrtc_gst/tests/over_limit_page.mjs").string()});
  ASSERT_TRUE(page.started()) << page.start_error();
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  GstIceConfig ice{.stun_urls = {}, .turn_urls = {}, .local_addresses = {"127.0.0.1"}};
  auto peers = gst_peer_connections(create_webrtcbin_peer, ice, pool);

  int ended_here = 0, ended_there = 0;
  std::string failures;
  for (int i = 0; i < kLinks; ++i) {
    ASSERT_TRUE(page.write_line(R"({"next":true})"));
    auto offer_line = page.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(offer_line) << "the page gave no offer";
    const auto offer = nlohmann::json::parse(*offer_line);
    ASSERT_TRUE(offer.contains("offer")) << *offer_line;
    SendAnswer send = [&page](std::string answer) -> rt::Task<transport::TransportResult<void>> {
      page.write_line(nlohmann::json{{"answer", answer}, {"size", kInboundBuffer + 1}}.dump());
      co_return transport::TransportResult<void>{};
    };
    auto answering = [&]() -> rt::Task<bool> {
      auto accepting = answer_offer(peers, offer["offer"].get<std::string>(), send, endpoint_of(1));
      auto accepted = co_await std::move(accepting);
      if (!accepted) co_return false;
      auto connection = std::move(*accepted);
      auto waiting = rt::with_deadline(rt::never_cancelled(), std::chrono::seconds(10), connection->closed());
      auto closed = co_await std::move(waiting);
      co_return bool(closed);
    };
    const bool here = testing::block_on_real(ioc, answering(), std::chrono::seconds(60));
    // This side takes its peer connection down on the context after the
    // link has ended: the context keeps running while the page reports.
    std::optional<std::string> seen;
    {
      auto work = boost::asio::make_work_guard(ioc);
      std::thread driving([&ioc] { ioc.run(); });
      seen = page.read_line(std::chrono::seconds(60));
      work.reset();
      ioc.stop();
      driving.join();
      ioc.restart();
    }
    ASSERT_TRUE(seen) << "the page did not report";
    const auto there = nlohmann::json::parse(*seen);
    ended_here += here;
    const bool page_saw_end = there.value("ended", false) && there.value("ms", kEndHeardMs) < kEndHeardMs;
    ended_there += page_saw_end;
    if (!here || !page_saw_end) failures += fmt::format("link {}: here {}, page {}\n", i, here, *seen);
  }
  EXPECT_EQ(ended_here, kLinks) << failures;
  EXPECT_EQ(ended_there, kLinks) << failures;
  (void)page.wait(std::chrono::seconds(30));
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace vhb::transport_webrtc_gst
