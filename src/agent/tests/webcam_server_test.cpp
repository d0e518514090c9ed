// The loopback webcam server: request heads on their own, then real
// connections on 127.0.0.1 checked byte for byte.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "agent/webcam_server.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "testing/temp_dir.hpp"
#include "testing/sanitizers.hpp"

namespace vhb::agent {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The sizes pin the fixed texts, so a changed header or line ending fails here first. The length
// in a part header counts the image bytes only, not the line break that follows them in the
// stream.
TEST(WebcamTexts, FixedAnswersHaveTheirExactLengths) {
  EXPECT_EQ(kWebcamStreamHeader.size(), 123u);
  EXPECT_EQ(kWebcamNotFound.size(), 64u);
  EXPECT_EQ(kWebcamNoFrame.size(), 55u);
  EXPECT_EQ(webcam_part_header(5), "--vhbframe\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n");
}

// The expected values are, in order, whether the method is GET, whether the host is accepted, the
// token and the extension. The parser reports each one separately, so a bad method or host does
// not hide the token. The target splits at the first dot: "a.b.c" gives token "a" and extension
// "b.c", while "t" without a dot gives no token at all.
TEST(WebcamRequestHead, MethodHostAndTargetAreRead) {
  const std::string tok = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string head;
    WebcamRequest read;
  } cases[] = {
      {"host with port",
       "GET /cam/" + tok + ".mjpg HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n",
       {true, true, tok, "mjpg"}},
      {"lower-case name, localhost",
       "GET /cam/" + tok + ".jpg HTTP/1.1\r\nhost:localhost\r\n\r\n",
       {true, true, tok, "jpg"}},
      {"upper-case value", "GET /cam/t.mjpg HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n", {true, false, "t", "mjpg"}},
      {"ipv6 loopback", "GET /cam/t.mjpg HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", {true, false, "t", "mjpg"}},
      {"no host line", "GET /cam/t.mjpg HTTP/1.1\r\nAccept: */*\r\n\r\n", {true, false, "t", "mjpg"}},
      {"the first host line decides",
       "GET /cam/t.mjpg HTTP/1.1\r\nHost: example.org\r\nHost: localhost\r\n\r\n",
       {true, false, "t", "mjpg"}},
      {"lines without a colon are skipped",
       "GET /cam/t.x HTTP/1.1\r\nnonsense\r\n Host : 127.0.0.1 \r\n\r\n",
       {true, true, "t", "x"}},
      {"HEAD", "HEAD /cam/t.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n", {false, true, "t", "mjpg"}},
      {"POST", "POST /cam/t.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n", {false, true, "t", "mjpg"}},
      {"lower-case get", "get /cam/t.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n", {false, true, "t", "mjpg"}},
      {"upper-case extension", "GET /cam/t.JPG HTTP/1.1\r\nHost: localhost\r\n\r\n", {true, true, "t", "JPG"}},
      {"no extension", "GET /cam/t HTTP/1.1\r\nHost: localhost\r\n\r\n", {true, true, std::nullopt, ""}},
      {"other path", "GET /video/t.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n", {true, true, std::nullopt, ""}},
      {"bare line feeds", "GET /cam/a.b.c HTTP/1.1\nHost: localhost\n\n", {true, true, "a", "b.c"}},
      {"empty", "", {false, false, std::nullopt, ""}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(parse_webcam_request(c.head), c.read) << c.name;
}

TEST(WebcamAccept, ShortagesAreRetriedAndOtherFailuresAreNot) {
  // These can pass while the listening socket stays good: descriptors, buffers or memory are
  // freed, or a single client gave up. The errors in the next loop concern the socket itself, so
  // trying again would not help.
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) EXPECT_TRUE(is_transient_accept_error(e)) << e;
  for (int e : {EBADF, EINVAL, ENOTSOCK}) EXPECT_FALSE(is_transient_accept_error(e)) << e;
}

// A client on its own thread and context: sends `request`, reads until the
// server closes or `limit` bytes came.
std::future<std::string> fetch(std::uint16_t port, std::string request, std::size_t limit = 1 << 20) {
  // The server only runs while the test drives ioc, so blocking client calls on the test's thread
  // would wait for it forever. The launch policy matters too, since a deferred task never reports
  // ready to the polling in wait. The request is captured by value because the thread outlives
  // this call.
  return std::async(std::launch::async, [port, request, limit] {
    asio::io_context client;
    tcp::socket socket(client);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    // Returned as text, so the comparison in the test fails and shows the cause.
    if (ec) return std::string("connect failed");
    if (!request.empty()) asio::write(socket, asio::buffer(request), ec);
    std::string got;
    std::array<char, 65536> buf;
    // The limit is checked between reads, so the result can exceed it by up to one buffer.
    while (got.size() < limit) {
      const auto n = socket.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf.data(), n);
    }
    return got;
  });
}

// A registry with one registered session, whose frames the test sends by hand. The server answers
// on ioc and the clients run on threads of their own, so a test has to keep ioc running while it
// waits for an answer.
class WebcamServer : public ::testing::Test {
 protected:
  // The server is told to stop and the session is ended first. The short run then lets pending
  // handlers see this before the io_context is destroyed.
  void TearDown() override {
    stop.cancel();
    frames = {};
    registry->unregister(session);
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(50));
  }
  // A failure gives an empty string, which port_of then reports as a mismatch and turns into port
  // 0.
  std::string url() {
    auto made = testing::block_on_real(ioc, webcam_stream_url(registry, session, stop));
    EXPECT_TRUE(made) << made.error();
    return made ? *made : std::string();
  }
  // The whole URL must match, including a token of 32 lower-case hex digits. The match results
  // point into the string passed in, so they are used only while it lives.
  static std::uint16_t port_of(const std::string& url) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(url, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/cam/([0-9a-f]{32})\\.mjpg")))
        << url;
    return m.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  // Takes the 32 characters after the last slash, which leaves off the ".mjpg".
  static std::string token_of(const std::string& url) { return url.substr(url.rfind('/') + 1, 32); }
  static std::string get(const std::string& token, const std::string& ext, const std::string& host = "127.0.0.1") {
    return "GET /cam/" + token + "." + ext + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  }
  // The zero wait only polls, so the loop goes on serving the client. Calling get straight away
  // would block the thread that the server needs.
  std::string wait(std::future<std::string>& f) {
    testing::run_until_real(
        ioc, [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20));
    return f.get();
  }
  // The bytes are wrapped as they are, so short texts can stand for images in the tests that only
  // compare bytes.
  static SharedJpeg jpeg(std::string bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  }

  boost::asio::io_context ioc;
  rt::CancellationToken stop;
  std::shared_ptr<WebcamRegistry> registry = std::make_shared<WebcamRegistry>();
  std::string session = "cam-00000000000000aa";
  // Declared after registry and session because its initializer uses both, and members are
  // initialized in the order of declaration.
  FrameSlotSender frames = registry->register_session(session);
};

// Each call makes a new token for the same session, but one listener serves them all.
TEST_F(WebcamServer, UrlsShareOnePortAndUnknownSessionsGetNone) {
  const auto first = url();
  const auto second = url();
  EXPECT_NE(first, second);
  EXPECT_EQ(port_of(first), port_of(second));
  auto none = testing::block_on_real(ioc, webcam_stream_url(registry, "in-0000000000000001", stop));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no such camera session");
}

TEST_F(WebcamServer, RefusedRequestsGetTheExactNotFound) {
  const auto u = url();
  const auto port = port_of(u);
  const auto tok = token_of(u);
  // A wrong host, a missing host line, another method, an unknown token and a missing extension
  // all get the same bytes, so the answer does not tell which check refused the request.
  for (const std::string& request :
       {get(tok, "mjpg", "LOCALHOST"), get(tok, "mjpg", "[::1]:80"), "GET /cam/" + tok + ".mjpg HTTP/1.1\r\n\r\n",
        "HEAD /cam/" + tok + ".mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST /cam/" + tok + ".mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n", get(std::string(32, 'f'), "mjpg"),
        "GET /cam/" + tok + " HTTP/1.1\r\nHost: localhost\r\n\r\n"}) {
    auto answer = fetch(port, request);
    EXPECT_EQ(wait(answer), kWebcamNotFound) << request;
  }
}

TEST_F(WebcamServer, AnImageWaitsForItsFrameAndTheStreamSendsEachNewOne) {
  const auto u = url();
  const auto port = port_of(u);
  const auto tok = token_of(u);
  auto early = fetch(port, get(tok, "jpg", "localhost:1"));
  // A receiver count of one shows that the request has been read and is waiting for a frame. A
  // frame sent before that would not prove that the image waits.
  testing::run_until_real(ioc, [&] { return frames.receiver_count() == 1; });
  // Two marker bytes and "one" make the 5 in the header. A hex escape runs on through every hex
  // digit, so the text after \xD8 must not begin with a digit or a letter from a to f.
  frames.send(jpeg("\xFF\xD8one"));
  EXPECT_EQ(wait(early), webcam_image_header(5) + "\xFF\xD8one");

  // The extension is matched with case: "jpg" gave a single image, but "JPG" gets the stream.
  auto stream = fetch(port, get(tok, "JPG"));
  testing::run_until_real(ioc, [&] { return frames.receiver_count() == 1; });
  frames.send(jpeg("\xFF\xD8two"));
  // Gives the server time to write this frame before the next one is sent, since the test expects
  // to see both.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(50));
  frames.send(jpeg("\xFF\xD8three"));
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(50));
  // The stream has no end of its own. Ending the session closes the connection, which is what lets
  // the client's read loop finish.
  registry->unregister(session);
  frames = {};
  // The lengths are 5 for two marker bytes and "two", and 7 for two and "three". Each image is
  // followed by a line break before the next part.
  EXPECT_EQ(wait(stream), std::string(kWebcamStreamHeader) + webcam_part_header(5) + "\xFF\xD8two\r\n" +
                              webcam_part_header(7) + "\xFF\xD8three\r\n");
  auto after = fetch(port, get(tok, "mjpg"));
  EXPECT_EQ(wait(after), kWebcamNotFound) << "tokens end with their session";
}

TEST_F(WebcamServer, NoFrameWithinFiveSecondsIsTheExactServiceUnavailable) {
  const auto u = url();
  // No frame is ever sent here. The 20 seconds that wait allows leave ample room for the
  // five-second answer.
  auto answer = fetch(port_of(u), get(token_of(u), "jpg"));
  EXPECT_EQ(wait(answer), kWebcamNoFrame);
}

TEST_F(WebcamServer, OversizedOrSilentHeadsAreDroppedWithoutAnAnswer) {
  const auto port = port_of(url());
  // The head fills the whole limit without a blank line to end it, so the server closes without
  // writing anything.
  auto full = fetch(port, std::string(kWebcamHeadLimit, 'a'));
  EXPECT_EQ(wait(full), "");
  // Taken before the client connects, so the measured time covers all of the server's wait. The
  // lower bound shows that an unfinished head is given time and not dropped at once.
  const auto started = std::chrono::steady_clock::now();
  auto silent = fetch(port, "GET /cam/");
  EXPECT_EQ(wait(silent), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
}

TEST_F(WebcamServer, AnOutsideClientSeesTheExactAnswers) {
  if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "no curl";
  const auto u = url();
  const std::string command = "/usr/bin/python3 '" + testing::source_file("src/agent/tests/webcam_check.py").string() +
                              "' " + std::to_string(port_of(u)) + " " + token_of(u);
  // The command blocks until the script ends, so it runs on another thread while this one keeps
  // the server going.
  auto checked = std::async(std::launch::async, [&] { return std::system(command.c_str()); });
  testing::run_until_real(
      ioc, [&] { return checked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60));
  // Zero means that the shell ran the script and the script exited with status 0.
  EXPECT_EQ(checked.get(), 0);
}

TEST_F(WebcamServer, FfprobeReadsTheStreamAsMjpeg) {
  if (std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  testing::TempDir dir;
  const auto frame_path = dir.path() / "f.jpg";
  // ffprobe has to recognize the codec, so this test needs a real JPEG, made here as one 64x48
  // test picture.
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -y '" + frame_path.string() + "'").c_str()),
      0);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::ifstream in(frame_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u = url();
  const auto out = dir.path() / "probe.txt";
  // The lambda refers to u and out, which stay alive until probe.get has returned.
  auto probe = std::async(std::launch::async, [&] {
    // The timeout is in microseconds, so ffprobe gives up on a stalled read after 10 seconds,
    // within the 20 that the loop below allows.
    return std::system(("ffprobe -v error -rw_timeout 10000000 -select_streams v:0 -show_entries stream=codec_name "
                        "-of csv=p=0 '" +
                        u + "' > '" + out.string() + "'")
                           .c_str());
  });
  // Frames keep coming until ffprobe has seen enough.
  auto last_sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  testing::run_until_real(
      ioc,
      [&] {
        // last_sent begins one second in the past, so the first poll sends a frame at once. Later
        // frames are more than 30 ms apart.
        if (std::chrono::steady_clock::now() - last_sent > std::chrono::milliseconds(30)) {
          frames.send(jpeg(bytes));
          last_sent = std::chrono::steady_clock::now();
        }
        return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(20));
  ASSERT_EQ(probe.get(), 0);
  std::ifstream result(out);
  std::string line;
  std::getline(result, line);
  EXPECT_EQ(line, "mjpeg");
}

}  // namespace
}  // namespace vhb::agent

namespace vhb::agent {
namespace {

// The server in a child process whose descriptors run out: accepting fails
// with EMFILE until some are freed, and then the waiting viewer is answered.
TEST(WebcamAcceptShortage, TheServerSurvivesRunningOutOfDescriptors) {
  // The sanitizers probe memory through a pipe of their own before each
  // dynamic type check; with no descriptor left the probe fails and the
  // check reports a sound object as invalid, ending the child.
  if (testing::kAddressSanitizer) {
    GTEST_SKIP() << "needs a build without sanitizers: their checks need descriptors of their own";
  }
  // Carries the port number from the child to the parent.
  int port_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  // The io_context and the server are created only after the fork, so the two processes share no
  // event loop. The child leaves through _exit, which skips the test framework's exit handlers,
  // and its codes 2 to 6 tell at which step it failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(port_pipe[0]);
    boost::asio::io_context ioc;
    auto registry = std::make_shared<WebcamRegistry>();
    auto frames = registry->register_session("cam-1");
    rt::CancellationToken stop;
    auto url = testing::block_on_real(ioc, webcam_stream_url(registry, "cam-1", stop));
    if (!url) ::_exit(2);
    const auto colon = url->find(':', 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(url->substr(colon + 1)));
    // Every descriptor left is taken, so the next accept fails.
    std::vector<int> spare;
    // dup returns the lowest free descriptor until none is left. errno is read right after the
    // loop, while it still belongs to the failed dup.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) spare.push_back(fd);
    if (errno != EMFILE) ::_exit(3);
    // The port is sent only once the descriptors are gone, so the parent's client cannot be
    // accepted before the shortage. The pipe is already open, so writing to it needs no new
    // descriptor.
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
    // The client can still connect in this time, because the kernel queues connections for a
    // listening socket, but accepting them fails. An address in the registry afterwards means that
    // the server has not given up.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(800));
    if (!registry->server_address()) ::_exit(5);
    for (int fd : spare) ::close(fd);
    // Leaves time for an accept to be tried again and for the waiting client to get its answer.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(1500));
    ::_exit(registry->server_address() ? 0 : 6);
  }
  ::close(port_pipe[1]);
  std::uint16_t port = 0;
  // Blocks until the child has used up its descriptors. The parent has closed its own write end,
  // so a child that exits early makes this read return 0 instead of hanging.
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(port_pipe[0]);
  // The token need not exist: a not-found answer already proves that the connection was accepted
  // and served.
  auto answer = fetch(port, "GET /cam/unknown.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // A plain wait is enough here, as the server runs in the child and needs nothing from this
  // thread.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), kWebcamNotFound);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case there would be no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vhb::agent
