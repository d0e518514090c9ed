#pragma once
// A scripted sender against the real receiver: the offer's stream is an
// in-memory session stream pair, the sender's messages are written with the
// transfer's own writers, and the receiver runs on real files in a temp dir.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/message_type.hpp"
#include "rt/worker_pool.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/receive_files.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer::test {

inline constexpr std::uint32_t kTestChunk = 16'384;

struct Sent {
  protocol::MessageType ty;
  std::vector<std::uint8_t> payload;
};

// The test files: paths and contents.
struct TestFile {
  std::vector<std::string> path;
  std::string content;
};

TransferManifest manifest_of(const std::vector<TestFile>& files);
std::string pattern(std::size_t size, std::uint8_t seed = 1);

// Messages of a sender, with right hashes unless said otherwise.
Sent chunk(const std::string& content, std::uint32_t file, std::uint64_t index);
Sent zstd_chunk(const std::string& content, std::uint32_t file, std::uint64_t index);
Sent chunk_with_hash(const std::string& content, std::uint32_t file, std::uint64_t index,
                     std::vector<std::uint8_t> hash);
Sent end(const std::string& content, std::uint32_t file);
Sent end_with_hash(std::uint32_t file, std::vector<std::uint8_t> hash);
Sent small(const std::string& content, std::uint32_t file);
Sent batch(const std::vector<std::pair<std::uint32_t, std::string>>& files);
Sent complete(std::uint8_t lanes = 0);
Sent cancel();
Sent raw(protocol::MessageType ty, std::vector<std::uint8_t> payload);
// Every chunk of every file, its end, then the completion.
std::vector<Sent> whole_transfer(const std::vector<TestFile>& files);

class ReceiveFixture : public ::testing::Test {
 public:
  struct Outcome {
    std::string result;   // "ok" or the error's text
    std::string replies;  // what the sender read, one word each
    std::optional<TransferSummary> summary;
    std::optional<FileAccept> accept;  // the receiver's answer to the offer
    std::string refusal;               // or its refusal of it
  };

  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  testing::TempDir temp;
  std::filesystem::path download = temp / "download";
  std::filesystem::path partial = temp / "partial";
  unsigned processors = 1;
  rt::CancellationToken caller_token;  // the caller's token

  void SetUp() override;
  void TearDown() override { pool.join(); }

  // Offers `manifest`, sends `script` (then the end of the stream when
  // `end_stream`), and runs the receiver to its end.
  Outcome receive(const TransferManifest& manifest, std::vector<Sent> script, bool end_stream = true,
                  OfferCheck gate = nullptr);
};

}  // namespace vhb::transfer::test
