// Printing between two nodes over TCP on loopback: the print client and a
// scripted sender against the print service with a recording back end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "feature/print_services.hpp"
#include "log/capture.hpp"
#include "node/tests/node_fixture.hpp"
#include "print/print_client.hpp"
#include "print/print_payloads.hpp"
#include "print/print_service.hpp"
#include "protocol/error_payload.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;
using protocol::ErrorCode;
using protocol::MessageType;

// Leaves the optional fields empty, so two printers built here with the same name and default flag
// are equal. The query test compares whole lists that way.
print::Printer printer(std::string name, bool is_default = false) {
  return print::Printer{std::move(name), std::nullopt, std::nullopt, is_default, true, std::nullopt, std::nullopt, {}};
}

// Records each job with the spool file's bytes as the back end saw them.
class RecordingBackend final : public print::PrintBackend {
 public:
  // The content is copied while the job prints, because the spool file is deleted in
  // release_document and could not be read afterwards.
  struct Seen {
    print::PrintJob job;
    std::string content;
  };
  bool can_print = true;
  std::optional<std::string> listing_failure;
  std::vector<print::Printer> printers{printer("Office", true), printer("Home")};
  std::optional<std::string> print_failure;
  std::atomic<bool> hold{false};  // print waits while set
  // Counts the jobs now inside print. Tests wait on it to know that a job has really reached the
  // back end.
  std::atomic<int> printing{0};
  std::vector<Seen> jobs;
  std::vector<std::filesystem::path> released;

  // Brings back the starting state between table cases. Clearing jobs also restarts the job ids,
  // since they come from its size. The count of jobs now printing is left alone, because it
  // belongs to calls still running.
  void reset() {
    can_print = true;
    listing_failure.reset();
    printers = {printer("Office", true), printer("Home")};
    print_failure.reset();
    hold = false;
    jobs.clear();
    released.clear();
  }

  bool available() const override { return can_print; }
  rt::Task<print::BackendResult<std::vector<print::Printer>>> list_printers() override {
    // Checked before the list is used, so a failure set by a test wins over whatever printers
    // holds.
    if (listing_failure)
      co_return print::BackendResult<std::vector<print::Printer>>(boost::system::in_place_error, *listing_failure);
    co_return printers;
  }
  rt::Task<print::BackendResult<print::PrintOutcome>> print(print::PrintJob job) override {
    ++printing;
    // Recorded before the wait and before a scripted failure, so a held or failing job appears in
    // jobs too.
    jobs.push_back({job, testing::read_file(job.path)});
    // Gives up after 3000 waits of 5 milliseconds, about 15 seconds, so a test that stops early
    // does not leave the job waiting for good. The sleeps follow the clock in use: under the test
    // clock they end only when a test moves it.
    for (int i = 0; i < 3000 && hold.load(); ++i) co_await rt::sleep_for(std::chrono::milliseconds(5));
    --printing;
    if (print_failure)
      co_return print::BackendResult<print::PrintOutcome>(boost::system::in_place_error, *print_failure);
    // The id takes the number of jobs recorded by now, not this job's own position. Two jobs that
    // overlap can both be called job-2, so ids are meaningful only when jobs run one at a time.
    co_return print::PrintOutcome{"sent to the recorder",
                                  {"copies=" + std::to_string(job.options.copies)},
                                  {"duplex"},
                                  "job-" + std::to_string(jobs.size())};
  }
  // The path is noted before the removal, and a failed removal is ignored, so the list shows what
  // the service asked for and not whether a file was there.
  void release_document(std::filesystem::path path) override {
    released.push_back(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Answers a print stream with one scripted message, `delay` after it opened.
class ScriptedPrintService final : public feature::PrintService {
 public:
  std::chrono::seconds delay{0};
  bool ack = false;                     // an Ack instead of an Error
  std::function<void()> before_answer;  // runs just before the scripted message goes
  std::atomic<int> served{0};           // streams taken, each with its delay started

  rt::Task<feature::PrintOutcome> serve_print_stream(session::SessionStream stream, identity::DeviceInfo,
                                                     std::shared_ptr<feature::PrintBackend>,
                                                     std::filesystem::path) override {
    // Raised before the delay, so a test that sees the count change knows that the stream has been
    // taken up, though its answer may still be to come.
    ++served;
    if (delay.count() > 0) (void)co_await rt::sleep_for(delay);
    if (before_answer) before_answer();
    if (ack) {
      auto sending = stream.send_empty(MessageType::Ack);
      (void)co_await std::move(sending);
    } else {
      auto sending =
          stream.send(MessageType::Error, protocol::ErrorPayload{ErrorCode::BadRequest, "no printer named \"x\""});
      (void)co_await std::move(sending);
    }
    auto closing = stream.close();
    (void)co_await std::move(closing);
    // Returns no report, whichever answer was sent, as nothing was printed.
    co_return std::optional<feature::PrintReport>{};
  }
};

// Submits a job, then takes the submission as failed and waits for the
// reason; `asking` is set once that wait (and its time limit) has begun.
rt::Task<std::string> reason_after_failed_submit(session::Session session,
                                                 std::shared_ptr<std::atomic<bool>> asking = nullptr) {
  // Waits for the stream to open, sends a submission whose outcome is ignored, and then asks the
  // print client for the reason as if that send had failed.
  auto opening = session::open_feature_stream(std::move(session), Capability::Print);
  auto stream = co_await std::move(opening);
  if (!stream) co_return "open: " + stream.error().display();
  // The values need not describe a real document: ScriptedPrintService answers without reading the
  // submission.
  const print::PrintSubmitPayload payload{{"a.pdf", 1, print::DocumentKind::pdf, std::nullopt},
                                          {},
                                          std::vector<std::uint8_t>(32)};
  auto submitting = stream->send(MessageType::PrintSubmit, payload);
  (void)co_await std::move(submitting);
  // The error passed in is the fallback. It comes back as the reason unless the other device's own
  // Error arrives within the time limit.
  auto explaining = print::error_after_failed_submit(*stream, session::SessionError::closed("the stream broke"));
  if (asking) asking->store(true);  // the wait starts, on this thread, before anyone looks again
  const auto reason = co_await std::move(explaining);
  co_return reason.display();
}

// Returns a vector rather than the fixed-size digest, so that test cases can shorten or lengthen
// it to 31 or 33 bytes.
std::vector<std::uint8_t> hash_of(std::string_view bytes) {
  const auto digest = crypto::blake3_hash(bytes);
  return {digest.begin(), digest.end()};
}

// What a scripted sender saw of its job.
struct Exchange {
  // Shared between copies, because submit takes its Exchange by value: a test that keeps a copy
  // sees the flag change while the task still runs. The other fields are filled in the returned
  // copy alone. Two submissions must not start from copies of one Exchange, or they would share
  // the flag.
  std::shared_ptr<std::atomic<bool>> acked = std::make_shared<std::atomic<bool>>(false);
  std::optional<print::PrintResult> result;
  std::optional<ErrorCode> code;  // of the other device's Error
  std::string error;              // its message, or what else went wrong
};

// The announced size and hash are kept apart from the pieces that are really sent, so a test can
// make them disagree.
struct Submission {
  print::PrintDocument doc;
  print::PrintOptions options{};
  std::vector<std::uint8_t> hash;
  std::vector<std::string> pieces;
  // Ends the sending side after the last piece. Otherwise the stream stays open and the receiver
  // goes on waiting for missing data.
  bool end_after_pieces = false;
};

// A consistent job: size and hash match the bytes, which travel as one piece. Tests of refusals
// start from this and spoil one part.
Submission whole(std::string name, const std::string& bytes, print::DocumentKind kind) {
  return {{std::move(name), bytes.size(), kind, std::nullopt}, {}, hash_of(bytes), {bytes}};
}

// A text document of `size` bytes sent in mebibyte pieces, so that it spans
// several of the receiver's spool writes; `last` is its final byte.
Submission large_text(std::size_t size, char last) {
  std::string bytes(size, 'a');
  // Puts a line break after every 80 letters, at offsets 80, 161, 242 and so on.
  for (std::size_t i = 80; i < size; i += 81) bytes[i] = '\n';
  // Must come before the hash is taken below, so that the hash covers the final byte as well. With
  // a NUL here the document is then refused for its content and not for a mismatch.
  bytes.back() = last;
  Submission sub{{"big.txt", bytes.size(), print::DocumentKind::text, std::nullopt}, {}, hash_of(bytes), {}};
  // A size of (9 << 20) + 5 gives ten pieces: nine of a mebibyte and one of 5 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) sub.pieces.push_back(bytes.substr(at, 1 << 20));
  return sub;
}

void note_failure(Exchange& ex, const session::SessionError& e) {
  // The code is set only for an Error sent by the other device. An expected code in a test thus
  // also proves that the refusal came over the stream and not from a local failure.
  if (e.kind() == session::SessionError::Kind::PeerError) {
    ex.code = e.error_code();
    ex.error = e.text();
  } else {
    ex.error = e.display();
  }
}

// Plays the sender's side step by step: submission, Ack, pieces, then the result. It returns at
// the first failed wait, with the reason in the Exchange.
rt::Task<Exchange> submit(session::Session session, Submission sub, Exchange ex) {
  auto stream = co_await session::open_feature_stream(session, Capability::Print);
  if (!stream) {
    ex.error = "open: " + stream.error().display();
    co_return ex;
  }
  const print::PrintSubmitPayload payload{sub.doc, sub.options, sub.hash};
  (void)co_await stream->send(MessageType::PrintSubmit, payload);
  // The result of the send before this is ignored: if the submission was refused, the Error is
  // received here in place of the Ack.
  auto ack = co_await stream->recv<session::EmptyPayload>(MessageType::Ack);
  if (!ack) {
    note_failure(ex, ack.error());
    co_return ex;
  }
  *ex.acked = true;
  // Pieces go out without a look at the answer in between. A receiver that refuses halfway is
  // noticed after the loop, where its Error arrives instead of the PrintResult.
  for (const auto& piece : sub.pieces) {
    const auto bytes = codec::as_bytes(piece);
    const print::PrintDataPayload data{{bytes.begin(), bytes.end()}};
    (void)co_await stream->send(MessageType::PrintData, data);
  }
  if (sub.end_after_pieces) (void)co_await stream->finish();
  auto answer = co_await stream->recv<print::PrintResult>(MessageType::PrintResult);
  if (!answer) {
    note_failure(ex, answer.error());
    co_return ex;
  }
  ex.result = *answer;
  (void)co_await stream->close();
  co_return ex;
}

// Two connected nodes: a sends and b prints through the recording back end. Helpers ending in a
// blocking call drive the shared io_context, so both nodes make progress while a test waits.
class PrintBetweenNodes : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal assertion in the base SetUp ends that function alone. Without this check the lines
    // below would go on with nodes that may not have started.
    if (HasFatalFailure()) return;
    // The grant is set on b, the device that prints, and names a as the one allowed.
    ASSERT_TRUE(
        testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, Capability::Print, trust::Grant::Allow)));
    b.node->features.services.print_backend = backend;
    // The receiver is optional because it can exist only once b is running.
    events.emplace(b.node->subscribe());
  }

  session::Session session() {
    auto s = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Print));
    // Throws because a gtest ASSERT cannot be used in a function that returns a value. The
    // exception ends the test as failed.
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  }

  Exchange exchange(Submission sub) { return testing::block_on_real(ioc, submit(session(), std::move(sub), {})); }

  print::PrintResultOf<print::PrintersReply> query(std::optional<print::PrintDocument> doc) {
    return testing::block_on_real(ioc, print::query_printers(session(), std::move(doc)));
  }

  print::PrintResultOf<print::PrintResult> print_file(const std::filesystem::path& path, print::PrintOptions options) {
    return testing::block_on_real(ioc, print::send_print_job(session(), path.string(), options, a.node->workers));
  }

  // b's print events, after a short wait for late ones.
  std::vector<NodeEvent> print_events() {
    // The condition is never true, so this runs the context for the full 50 milliseconds and lets
    // events that are still on their way arrive.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(50));
    std::vector<NodeEvent> seen;
    // Draining takes the events out, so each call gives those since the call before. Tests with a
    // table rely on this to see one case's events at a time.
    for (auto& e : drain(*events)) {
      if (std::holds_alternative<NodeEvent::PrintReceived>(e.value) ||
          std::holds_alternative<NodeEvent::FeatureRefused>(e.value))
        seen.push_back(std::move(e));
    }
    return seen;
  }

  NodeEvent refused(std::string reason) const {
    return NodeEvent{NodeEvent::FeatureRefused{a.info.device_id, "print", std::move(reason)}};
  }

  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::optional<rt::BroadcastReceiver<NodeEvent>> events;
  const std::string pdf = "%PDF-1.4\n/Type /Page\n/Type /Page\n%%EOF\n";
};

TEST_F(PrintBetweenNodes, AQueryListsPrintersWithASuggestion) {
  const auto plain = query(std::nullopt);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_TRUE(plain->available);
  EXPECT_EQ(plain->printers, backend->printers);
  ASSERT_TRUE(plain->recommendation);
  EXPECT_EQ(plain->recommendation->printer, "Office");
  EXPECT_EQ(plain->recommendation->reasons, std::vector<std::string>{"default_printer"});

  // The 12 is the page count. It is what turns the suggestion into two pages per sheet and adds
  // the reason about a long document.
  const auto with_doc = query(print::PrintDocument{"a.pdf", 100, print::DocumentKind::pdf, 12});
  ASSERT_TRUE(with_doc);
  EXPECT_EQ(with_doc->recommendation->options.pages_per_sheet, 2U);
  EXPECT_EQ(with_doc->recommendation->reasons,
            (std::vector<std::string>{"default_printer", "duplex_saves_paper", "long_document_2_up"}));

  // An empty list still counts as available, but there is nothing to recommend.
  backend->printers.clear();
  const auto none = query(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->available);
  EXPECT_TRUE(none->printers.empty());
  EXPECT_FALSE(none->recommendation);

  backend->listing_failure = "the spooler is not running";
  const auto failing = query(std::nullopt);
  ASSERT_TRUE(failing);
  // A failed listing reaches the asker as the same empty reply that a device without printing
  // gives, not as an error. The asker cannot tell the two apart.
  EXPECT_EQ(*failing, print::PrintersReply{});
  EXPECT_TRUE(print_events().empty());
}

TEST_F(PrintBetweenNodes, ADeviceThatCannotPrint) {
  // The query is answered with an empty reply, while the submission is refused before its Ack and
  // reported as an event on b.
  b.node->features.services.print_backend = std::make_shared<print::UnavailablePrintBackend>();
  const auto listed = query(std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, print::PrintersReply{});
  const auto ex = exchange(whole("a.pdf", pdf, print::DocumentKind::pdf));
  EXPECT_FALSE(*ex.acked);
  EXPECT_EQ(ex.code, ErrorCode::NotSupported);
  EXPECT_EQ(ex.error, "printing is not available on that device");
  EXPECT_EQ(print_events(), std::vector<NodeEvent>{refused("printing is not available on that device")});
}

TEST_F(PrintBetweenNodes, RefusalsOfTheSubmissionAndTheData) {
  // Names a printer explicitly. The listed printers are Office and Home, and the match is exact,
  // so a lower-case office is refused.
  auto named = [&](std::string printer_name) {
    auto sub = whole("a.pdf", pdf, print::DocumentKind::pdf);
    sub.options.printer = std::move(printer_name);
    return sub;
  };
  auto changed = [&](auto change) {
    auto sub = whole("a.pdf", pdf, print::DocumentKind::pdf);
    change(sub);
    return sub;
  };
  // The length is given because the text holds NUL bytes: without it the string would end after
  // the 8 bytes of the signature and lose the last 4.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\0", 12);
  // The acked field tells the stage of the refusal: false for the checks on the submission itself,
  // true for those that need the document's data.
  struct Case {
    std::string name;
    Submission sub;
    bool acked;
    ErrorCode code;
    std::string message;
    std::function<void(RecordingBackend&)> setup = [](RecordingBackend&) {};
  };
  const std::string ten = "0123456789";
  // Each case breaks one thing. Too much data sends 6 + 6 = 12 bytes against the 10 announced, and
  // the early end sends 4 of 10. A hash of the wrong length gets the same message as a bad size.
  // An empty printer list is an Internal error when no printer is named, but a BadRequest when one
  // is. The last case puts its NUL at the very end of more than nine mebibytes, so a check of the
  // first bytes alone would miss it.
  const std::vector<Case> cases = {
      {"copies 0", changed([](Submission& s) { s.options.copies = 0; }), false, ErrorCode::BadRequest,
       "copies must be 1\u201399"},
      {"size 0", changed([](Submission& s) { s.doc.size = 0; }), false, ErrorCode::BadRequest, "invalid document size"},
      {"size over 256 MiB", changed([](Submission& s) { s.doc.size = print::kMaxDocumentBytes + 1; }), false,
       ErrorCode::BadRequest, "invalid document size"},
      {"31-byte hash", changed([](Submission& s) { s.hash.pop_back(); }), false, ErrorCode::BadRequest,
       "invalid document size"},
      {"33-byte hash", changed([](Submission& s) { s.hash.push_back(0); }), false, ErrorCode::BadRequest,
       "invalid document size"},
      {"listing fails", whole("a.pdf", pdf, print::DocumentKind::pdf), false, ErrorCode::Internal,
       "print failed: no spooler", [](RecordingBackend& r) { r.listing_failure = "no spooler"; }},
      {"no printers", whole("a.pdf", pdf, print::DocumentKind::pdf), false, ErrorCode::Internal,
       "print failed: no printers installed", [](RecordingBackend& r) { r.printers.clear(); }},
      {"named printer on an empty list", named("Office"), false, ErrorCode::BadRequest, "no printer named \"Office\"",
       [](RecordingBackend& r) { r.printers.clear(); }},
      {"names are case-sensitive", named("office"), false, ErrorCode::BadRequest, "no printer named \"office\""},
      {"quotes in the name", named("a\"b\\c"), false, ErrorCode::BadRequest, "no printer named \"a\\\"b\\\\c\""},
      {"too much data",
       Submission{{"t.txt", 10, print::DocumentKind::text, std::nullopt}, {}, hash_of(ten), {"012345", "678901"}}, true,
       ErrorCode::BadRequest, "more data than announced"},
      {"an empty piece", Submission{{"t.txt", 10, print::DocumentKind::text, std::nullopt}, {}, hash_of(ten), {""}},
       true, ErrorCode::BadRequest, "more data than announced"},
      {"early end",
       Submission{{"t.txt", 10, print::DocumentKind::text, std::nullopt}, {}, hash_of(ten), {"0123"}, true}, true,
       ErrorCode::Internal, "session closed: stream ended"},
      {"hash mismatch", changed([](Submission& s) { s.hash[0] ^= 1; }), true, ErrorCode::BadRequest,
       "document hash mismatch"},
      {"a png announced as pdf", whole("a.pdf", png, print::DocumentKind::pdf), true, ErrorCode::BadRequest,
       "document type does not match its content"},
      {"no printable kind", whole("a.bin", std::string("ab\0", 3), print::DocumentKind::text), true,
       ErrorCode::BadRequest, std::string(print::kUnprintableKind)},
      {"a NUL byte far past the text's first bytes", large_text((9 << 20) + 5, '\0'), true, ErrorCode::BadRequest,
       std::string(print::kUnprintableKind)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run before the case's setup, which changes the back end and does not undo it.
    backend->reset();
    c.setup(*backend);
    const auto ex = exchange(c.sub);
    EXPECT_EQ(*ex.acked, c.acked);
    EXPECT_EQ(ex.code, c.code);
    EXPECT_EQ(ex.error, c.message);
    EXPECT_FALSE(ex.result);
    // A refused job must not reach the back end, even when its data had already been accepted in
    // part.
    EXPECT_TRUE(backend->jobs.empty());
    EXPECT_EQ(print_events(), std::vector<NodeEvent>{refused(c.message)});
  }
  // Refused jobs leave no spool file behind, not even a partial one.
  const auto spool = b.data_dir() / "print-spool";
  // Both states are accepted: no spool directory at all, or one with nothing in it.
  EXPECT_TRUE(!std::filesystem::exists(spool) || std::filesystem::is_empty(spool));
}

TEST_F(PrintBetweenNodes, ALargeDocumentReachesTheBackEndWhole) {
  const auto sub = large_text((9 << 20) + 5, 'z');
  std::string bytes;
  // Rebuilds the document from its ten pieces, to compare with what the back end read from the
  // spool file.
  for (const auto& piece : sub.pieces) bytes += piece;
  const auto ex = exchange(sub);
  ASSERT_TRUE(ex.result) << ex.error;
  ASSERT_EQ(backend->jobs.size(), 1U);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of nine mebibytes.
  EXPECT_TRUE(backend->jobs.front().content == bytes);
  EXPECT_EQ(backend->jobs.front().job.path.extension(), ".txt");
}

TEST_F(PrintBetweenNodes, APrintedJobAndItsSpoolFile) {
  // The name has leading spaces and dots and a question mark. The back end and the event must see
  // it cleaned, as report.pdf.
  auto sub = whole("  ..report?.pdf", pdf, print::DocumentKind::pdf);
  sub.options.copies = 2;
  // Replaces the single piece but keeps size and hash, so the 39 one-byte messages must add up to
  // the same document.
  sub.pieces.clear();
  for (const char c : pdf) sub.pieces.emplace_back(1, c);  // one-byte pieces
  const auto ex = exchange(sub);
  ASSERT_TRUE(ex.result) << ex.error;
  EXPECT_EQ(*ex.result,
            (print::PrintResult{true, "job-1", "Office", "sent to the recorder", {"copies=2"}, {"duplex"}}));
  ASSERT_EQ(backend->jobs.size(), 1U);
  const auto& seen = backend->jobs.front();
  EXPECT_EQ(seen.content, pdf);
  EXPECT_EQ(seen.job.document.name, "report.pdf");
  EXPECT_EQ(seen.job.printer, "Office");
  // The submission named no printer. The default one is chosen by the service and written into the
  // options too, so the back end finds the same name in both places.
  EXPECT_EQ(seen.job.options.printer, "Office");
  EXPECT_EQ(seen.job.options.copies, 2U);
  EXPECT_EQ(seen.job.path.parent_path(), b.data_dir() / "print-spool");
  // One entry means that the spool file was released exactly once, under the path that was
  // printed.
  EXPECT_EQ(backend->released, std::vector<std::filesystem::path>{seen.job.path});
  const NodeEvent printed{
      NodeEvent::PrintReceived{a.info.device_id, "report.pdf", "Office", true, "sent to the recorder"}};
  EXPECT_EQ(print_events(), std::vector<NodeEvent>{printed});
}

TEST_F(PrintBetweenNodes, SpoolNamesCountAndFollowTheKind) {
  const std::string jpeg("\xFF\xD8\xFF\xE0rest", 8);
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  // This literal and the next hold NUL bytes, so their lengths are given: 8 + 2 + 17 = 27 here,
  // and 4 + 2 + 27 = 33 for the zip.
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0HWP Document File", 27);
  const std::string zip("PK\x03\x04\0\0mimetypeapplication/hwp+zip", 33);
  // The image and hwp kinds appear twice with different extensions, so the extension must come
  // from the content and not from the announced kind. The first two cases have the same bytes:
  // their digests agree, and the counter alone keeps the file names apart.
  const struct {
    std::string bytes;
    print::DocumentKind kind;
    std::string ext;
  } cases[] = {{pdf, print::DocumentKind::pdf, ".pdf"},       {pdf, print::DocumentKind::pdf, ".pdf"},
               {jpeg, print::DocumentKind::image, ".jpg"},    {png, print::DocumentKind::image, ".png"},
               {ole, print::DocumentKind::hwp, ".hwp"},       {zip, print::DocumentKind::hwp, ".hwpx"},
               {"plain\n", print::DocumentKind::text, ".txt"}};
  // One exchange ends before the next begins, so the recorded jobs are in the order of the cases
  // and can be compared by index below.
  for (const auto& c : cases) {
    const auto ex = exchange(whole("doc", c.bytes, c.kind));
    ASSERT_TRUE(ex.result) << ex.error;
  }
  ASSERT_EQ(backend->jobs.size(), std::size(cases));
  std::optional<std::uint64_t> previous;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto name = backend->jobs[i].job.path.filename().string();
    const auto digest = crypto::blake3_hash(cases[i].bytes);
    // The first 8 bytes of the digest make 16 hex digits, and with the dash the prefix has 17
    // characters. The counter starts right after it.
    EXPECT_EQ(name.substr(0, 17), codec::lower_hex(std::span(digest).first(8)) + "-") << name;
    EXPECT_TRUE(name.ends_with(cases[i].ext)) << name;
    // The conversion stops at the dot of the extension, so a rest of 12.pdf reads as 12. Only the
    // step between neighbours is checked; where the counting starts is left open.
    const auto counter = std::stoull(name.substr(17));
    if (previous) {
      EXPECT_EQ(counter, *previous + 1);
    }
    previous = counter;
  }
}

TEST_F(PrintBetweenNodes, ABackEndFailureIsAResultNotARefusal) {
  // The job was accepted and handed over before it failed, so the sender gets a PrintResult that
  // is not ok, without a job id. On b it is a PrintReceived event marked as failed, not a
  // FeatureRefused.
  backend->print_failure = "the print spooler refused the job";
  const auto ex = exchange(whole("a.pdf", pdf, print::DocumentKind::pdf));
  ASSERT_TRUE(ex.result) << ex.error;
  EXPECT_EQ(*ex.result,
            (print::PrintResult{false, std::nullopt, "Office", "the print spooler refused the job", {}, {}}));
  const NodeEvent printed{
      NodeEvent::PrintReceived{a.info.device_id, "a.pdf", "Office", false, "the print spooler refused the job"}};
  EXPECT_EQ(print_events(), std::vector<NodeEvent>{printed});
}

TEST_F(PrintBetweenNodes, AThirdJobWaitsForItsAck) {
  backend->hold = true;
  // The three elements are built separately, so each has its own acked flag. Filling the vector
  // with copies of one Exchange would make them share a single flag and spoil the count.
  std::vector<Exchange> started(3);
  std::vector<rt::TaskHandle<Exchange>> tasks;
  const auto s = session();
  for (auto& ex : started)
    tasks.push_back(rt::spawn(ioc.get_executor(), submit(s, whole("a.pdf", pdf, print::DocumentKind::pdf), ex)));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return backend->printing.load() == 2; }));
  // Gives the third submission time to be acknowledged by mistake. Two jobs are held inside the
  // back end meanwhile, so a count of 2 afterwards means that the third is waiting.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(200));
  int acked = 0;
  for (const auto& ex : started) acked += ex.acked->load() ? 1 : 0;
  EXPECT_EQ(acked, 2);
  // Must come well within the back end's own limit of about 15 seconds, after which held jobs
  // finish by themselves and let the third one in.
  backend->hold = false;
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.is_finished(); }); }));
  EXPECT_EQ(backend->jobs.size(), 3U);
  for (const auto& ex : started) EXPECT_TRUE(ex.acked->load());
}

TEST_F(PrintBetweenNodes, AFailedSubmissionTakesTheOtherDevicesError) {
  auto scripted = std::make_shared<ScriptedPrintService>();
  // Takes the place of b's print service for streams opened from now on, so the real one has no
  // part in the answers.
  b.node->features.handover.print = scripted;
  EXPECT_EQ(testing::block_on_real(ioc, reason_after_failed_submit(session())), "no printer named \"x\"");
  scripted->ack = true;  // not a reason: the send failure stands
  EXPECT_EQ(testing::block_on_real(ioc, reason_after_failed_submit(session())),
            session::SessionError::closed("the stream broke").display());
}

TEST_F(PrintBetweenNodes, APrintedJobWhoseResultCannotBeSentIsStillReceived) {
  // Set up before the job starts, as the warning looked for at the end is the only sign that
  // sending the result failed.
  log::CaptureSink captured(log::Level::warn);
  backend->hold = true;
  const auto s = session();
  auto sending = rt::spawn(ioc.get_executor(), submit(s, whole("a.pdf", pdf, print::DocumentKind::pdf), {}));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return backend->printing.load() == 1; }));
  // The sender goes while the job prints, and its connection with it (a
  // stream let go of alone still takes the result, and answers it with RESET).
  sending.abort();
  // Waits until the aborted task has really ended, so the stream it held is gone before the
  // session is closed.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return sending.is_finished(); }));
  testing::block_on_real(ioc, s.close("the sender went"));
  // Time for b to notice the closed connection while the job is still held. If the job were let go
  // first, its result might still get through.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(200));
  backend->hold = false;
  EXPECT_TRUE(testing::run_until_real(
      ioc, [&] { return captured.find("vhb_print", "the print result could not be sent").has_value(); },
      std::chrono::seconds(20)));
  // The event says that the job was printed, though the sender did not learn it: what b reports
  // follows the back end and not the delivery of the answer.
  const NodeEvent printed{NodeEvent::PrintReceived{a.info.device_id, "a.pdf", "Office", true, "sent to the recorder"}};
  EXPECT_EQ(print_events(), std::vector<NodeEvent>{printed});
}

TEST_F(PrintBetweenNodes, ThePrintClientEndToEnd) {
  testing::TempDir dir;
  const auto file = dir / "notes.txt";
  std::string text;
  for (int i = 0; i < 70; ++i) text += "line " + std::to_string(i) + "\n";
  // The numbered lines come to 550 bytes and the rest is filled with x. The page count of two
  // expected below belongs to this exact text, so a change to its lines or length may change that
  // number as well.
  text.resize(print::kPrintDataChunk + 1, 'x');  // two PrintData pieces, the second of one byte
  testing::write_file(file, text);
  print::PrintOptions options;
  options.copies = 3;
  const auto printed = print_file(file, options);
  ASSERT_TRUE(printed) << printed.error().display();
  EXPECT_TRUE(printed->ok);
  EXPECT_EQ(printed->printer, "Office");
  EXPECT_EQ(printed->applied, std::vector<std::string>{"copies=3"});
  ASSERT_EQ(backend->jobs.size(), 1U);
  EXPECT_EQ(backend->jobs[0].content, text);
  EXPECT_EQ(backend->jobs[0].job.document,
            (print::PrintDocument{"notes.txt", text.size(), print::DocumentKind::text, 2}));

  struct Case {
    std::string name;
    std::function<void()> setup;
    print::PrintOptions options;
    std::string error;
  };
  print::PrintOptions zero;
  zero.copies = 0;
  print::PrintOptions office;
  office.printer = "Nowhere";
  // The client shows a BadRequest's message as it came. For the internal failure it puts its own
  // print failed in front of a message that already begins with it, which is why the words appear
  // twice.
  const std::vector<Case> cases = {
      {"copies 0", [] {}, zero, "copies must be 1\u201399"},
      {"unknown printer", [] {}, office, "no printer named \"Nowhere\""},
      {"unavailable", [&] { backend->can_print = false; }, {}, "printing is not available on that device"},
      {"internal", [&] { backend->printers.clear(); }, {}, "print failed: print failed: no printers installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the setup of the case before, such as can_print being false, which would otherwise
    // answer for the next one.
    backend->reset();
    c.setup();
    const auto failed = print_file(file, c.options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.error);
  }
}

TEST_F(PrintBetweenNodes, AFileThatChangesBetweenItsTwoReads) {
  testing::TempDir dir;
  const auto file = dir / "pages.pdf";
  const std::string first = "%PDF-1.4\n/Type /Page\n/Type /Page\n%%EOF\n";
  std::string same_length = "%PDF-1.7\n/Type /Page\n";
  // Pads the 21 bytes to the 39 of the first version. It holds one page marker where the first has
  // two, so a description made from this content would differ in its page count.
  same_length.resize(first.size(), '%');
  // The last part of the test makes sense only with equal lengths: another length would be refused
  // like the cases in the table.
  ASSERT_EQ(same_length.size(), first.size());

  struct Case {
    std::string name;
    std::string second;  // the file's content at the second read
  };
  const std::vector<Case> refused = {
      {"grows", first + "more"},
      {"grows by one byte", first + "\n"},
      {"shrinks", first.substr(0, first.size() - 1)},
  };
  // A refusal comes before any contact with the other device: no stream opens.
  const auto real_service = b.node->features.handover.print;
  auto scripted = std::make_shared<ScriptedPrintService>();
  // Used here as a counter: served stays at 0 if no print stream reached b.
  b.node->features.handover.print = scripted;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    testing::write_file(file, first);
    // This is the first read, which makes the description. The file is then rewritten, and
    // send_described_print_job does the second read with that description in hand.
    const auto described = print::load_print_document(file.string());
    ASSERT_TRUE(described) << described.error().display();
    testing::write_file(file, c.second);
    const auto sent = testing::block_on_real(
        ioc, print::send_described_print_job(session(), file.string(), *described, {}, a.node->workers));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), print::PrintError::invalid("the file changed while reading it"));
    EXPECT_EQ(sent.error().display(), "the file changed while reading it");
  }
  EXPECT_EQ(scripted->served.load(), 0);
  // The last part needs a job that is really printed and recorded, which the scripted service does
  // not do.
  b.node->features.handover.print = real_service;

  // Rewritten with the same length: the bytes of the second read go, under
  // the description of the first (its name, kind and two pages).
  testing::write_file(file, first);
  const auto described = print::load_print_document(file.string());
  ASSERT_TRUE(described) << described.error().display();
  testing::write_file(file, same_length);
  const auto printed = testing::block_on_real(
      ioc, print::send_described_print_job(session(), file.string(), *described, {}, a.node->workers));
  ASSERT_TRUE(printed) << printed.error().display();
  EXPECT_TRUE(printed->ok);
  ASSERT_EQ(backend->jobs.size(), 1U);
  EXPECT_EQ(backend->jobs[0].content, same_length);
  EXPECT_EQ(backend->jobs[0].job.document,
            (print::PrintDocument{"pages.pdf", first.size(), print::DocumentKind::pdf, 2}));
}

TEST_F(PrintBetweenNodes, AFileThatShrinksWhileItIsSent) {
  testing::TempDir dir;
  const auto file = dir / "notes.txt";
  // Ten bytes longer than one chunk, so there would be two pieces. After the cut to 100 bytes not
  // even the first can be read whole.
  const std::string text(print::kPrintDataChunk + 10, 'x');
  testing::write_file(file, text);
  auto scripted = std::make_shared<ScriptedPrintService>();
  // The client reads the pieces only after this Ack, and before_answer runs ahead of it, so the
  // file is certain to have shrunk by then.
  scripted->ack = true;
  // After the submission, before its pieces are read from the file.
  scripted->before_answer = [&] { std::filesystem::resize_file(file, 100); };
  b.node->features.handover.print = scripted;
  const auto sent = print_file(file, {});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "the file changed while reading it");
  // One stream was served, so the failure came after contact was made, unlike the refusals of the
  // test above, which end before it.
  EXPECT_EQ(scripted->served.load(), 1);
}

}  // namespace
}  // namespace vhb::node::test

namespace vhb::node::test {
namespace {

// The same exchange under the test clock, which moves only when told.
class PrintUnderTestClock : public PrintBetweenNodes {
 protected:
  void settle() {
    // Real time goes by here while the test clock stands still: the loopback connection needs the
    // first, and the time limits follow the second.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(50));
  }
  // Moves the clock in steps, letting the sessions' keepalives be answered.
  void pass(std::chrono::seconds total) {
    // The last step is cut to what is left: 59 seconds become eleven steps of 5 and one of 4.
    for (auto left = total; left.count() > 0; left -= std::chrono::seconds(5)) {
      clock.advance(std::min(left, std::chrono::seconds(5)));
      settle();
    }
  }

  rt::TestClock clock;
  // Takes effect during construction, which gtest completes before it calls SetUp, so the work
  // done there already runs under the test clock.
  rt::ScopedClock use_clock{clock};
};

TEST_F(PrintUnderTestClock, ASilentSenderLosesItsJobAfterAMinute) {
  const std::string ten = "0123456789";
  Exchange started;
  // Copied before the Exchange is handed to the task, so the flag can be watched while the task
  // runs.
  const auto acked = started.acked;
  auto sending = rt::spawn(
      ioc.get_executor(),
      submit(session(), Submission{{"t.txt", 10, print::DocumentKind::text, std::nullopt}, {}, hash_of(ten), {"0123"}},
             started));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return acked->load(); }));
  // Lets the 4 bytes arrive and the receiver begin its wait for more before the clock moves.
  // Otherwise the 60 seconds would be counted from a later moment.
  settle();
  pass(std::chrono::seconds(59));
  EXPECT_FALSE(sending.is_finished());
  // Completes the minute: 59 seconds passed without an end, and this one must bring it.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return sending.is_finished(); }));
  const auto ex = testing::block_on_real(ioc, sending.join());
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->code, ErrorCode::Internal);
  EXPECT_EQ(ex->error, "print failed: no document data arrived for 60 seconds");
  EXPECT_EQ(print_events(), std::vector<NodeEvent>{refused("print failed: no document data arrived for 60 seconds")});
  // Its permit is free again: two jobs print at once afterwards.
  backend->hold = true;
  std::vector<rt::TaskHandle<Exchange>> jobs;
  const auto s = session();
  // Two jobs are the most that print together, so both can be inside the back end only if the
  // silent sender's place was given back.
  for (int i = 0; i < 2; ++i)
    jobs.push_back(rt::spawn(ioc.get_executor(), submit(s, whole("a.pdf", pdf, print::DocumentKind::pdf), {})));
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return backend->printing.load() == 2; }));
  backend->hold = false;
  // The back end's sleeps follow the test clock, so clearing hold is not enough: time has to move
  // for the jobs to wake and see it. pass also lets the sessions' keepalives be answered between
  // the steps.
  for (int i = 0; i < 200 && backend->printing.load() > 0; ++i) pass(std::chrono::seconds(1));
  EXPECT_TRUE(testing::run_until_real(
      ioc, [&] { return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.is_finished(); }); }));
}

TEST_F(PrintUnderTestClock, TheReasonAfterAFailedSubmissionHasTwoSeconds) {
  auto scripted = std::make_shared<ScriptedPrintService>();
  b.node->features.handover.print = scripted;
  // An answer after 1 second falls within the limit and becomes the reason. One after 3 seconds is
  // too late, so the error that the caller already had is returned.
  for (const auto& [delay, reason] : {std::pair{1, std::string("no printer named \"x\"")},
                                      std::pair{3, session::SessionError::closed("the stream broke").display()}}) {
    SCOPED_TRACE(delay);
    scripted->delay = std::chrono::seconds(delay);
    // The count goes on from round to round, so the wait below compares with the value from before
    // this round's stream.
    const int served = scripted->served.load();
    const auto asking = std::make_shared<std::atomic<bool>>(false);
    auto waiting = rt::spawn(ioc.get_executor(), reason_after_failed_submit(session(), asking));
    // Both time limits run before the clock moves: a loaded machine may take
    // longer than a settle to get there.
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return asking->load() && scripted->served.load() > served; }));
    settle();
    // Moves at most two seconds and stops once the reason is there. With a delay of 1 it can end
    // after one step; with 3 the limit itself must end the wait at the second step, before the
    // answer is sent.
    for (int second = 0; second < 2 && !waiting.is_finished(); ++second) {
      clock.advance(std::chrono::seconds(1));
      settle();
    }
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
    const auto got = testing::block_on_real(ioc, waiting.join());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, reason);
    // With a delay of 3, the service still has one second to sleep when the reason is returned.
    // Five more seconds let it finish before the next round changes the delay or the test ends.
    pass(std::chrono::seconds(5));  // the late answer, if any, and the stream's end
  }
}

}  // namespace
}  // namespace vhb::node::test
