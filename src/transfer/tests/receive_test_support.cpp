/*
 * Drives receive_files with a scripted peer and turns what happens into text a test can compare.
 * The builders encode one protocol message apiece into a Sent; receive() splits one end of a
 * stream pair for the receiver and lets a coroutine write the script from the other end. Both
 * tasks share the fixture's io_context, and the replies are read after both have finished. Chunk
 * positions, the manifest and whole_transfer use the same kTestChunk and have to agree on it.
 */
#include "transfer/tests/receive_test_support.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "codec/api.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer::test {

namespace fs = std::filesystem;
using protocol::MessageType;

namespace {

// A view without a copy: the string must outlive the span, which is why the builders below keep
// their piece in a local until it is encoded.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// For 20000 bytes of content, index 1 gives the 3616 bytes from 16384 on and index 2 gives an
// empty string; without the check, substr would throw for a start beyond the end.
std::string piece(const std::string& content, std::uint64_t index) {
  const std::uint64_t start = index * kTestChunk;
  if (start >= content.size()) return {};
  return content.substr(start, kTestChunk);
}

// A hash of the wrong length is marked as not well formed and left uncopied, as a longer one would
// overrun the array.
WireHash wire_hash(std::vector<std::uint8_t> bytes) {
  WireHash h;
  h.well_formed = bytes.size() == h.bytes.size();
  if (h.well_formed) std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
  return h;
}

}  // namespace

// Repeatable bytes from a linear congruential generator: the same seed and size give the same
// string. The top byte is taken because the low bits of such a generator repeat after short
// periods.
std::string pattern(std::size_t size, std::uint8_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761U + 1;
  for (auto& c : s) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TransferManifest manifest_of(const std::vector<TestFile>& files) {
  TransferManifest m;
  m.transfer_id = "0123456789abcdef0123456789ABCDEF";
  m.source_device = testing::filled_device_id(1);
  m.target_device = testing::filled_device_id(2);
  for (const auto& f : files) {
    m.files.push_back(FileEntry{f.path, f.content.size(), 1'700'000'000});
    m.total_size += f.content.size();
  }
  m.chunk_size = kTestChunk;
  return m;
}

Sent chunk(const std::string& content, std::uint32_t file, std::uint64_t index) {
  const std::string p = piece(content, index);
  FileChunk m{file, index, chunk_hash(bytes_of(p)), ByteView(bytes_of(p)), kCodecRaw};
  return {MessageType::FileChunk, encode_file_chunk(m)};
}

Sent zstd_chunk(const std::string& content, std::uint32_t file, std::uint64_t index) {
  const std::string p = piece(content, index);
  ChunkCompressor compressor(true);
  auto encoded = compressor.try_compress(bytes_of(p));
  // The content must be compressible, or the test fails here; the hash below is still that of the
  // uncompressed piece.
  EXPECT_TRUE(encoded.compressed);
  FileChunk m{file, index, chunk_hash(bytes_of(p)), ByteView(encoded.bytes), kCodecZstd};
  return {MessageType::FileChunk, encode_file_chunk(m)};
}

Sent chunk_with_hash(const std::string& content, std::uint32_t file, std::uint64_t index,
                     std::vector<std::uint8_t> hash) {
  const std::string p = piece(content, index);
  FileChunk m{file, index, wire_hash(std::move(hash)), ByteView(bytes_of(p)), kCodecRaw};
  return {MessageType::FileChunk, encode_file_chunk(m)};
}

Sent end(const std::string& content, std::uint32_t file) {
  return {MessageType::FileEnd, codec::to_cbor(FileEnd{file, chunk_hash(bytes_of(content))})};
}

Sent end_with_hash(std::uint32_t file, std::vector<std::uint8_t> hash) {
  return {MessageType::FileEnd, codec::to_cbor(FileEnd{file, wire_hash(std::move(hash))})};
}

Sent small(const std::string& content, std::uint32_t file) {
  FileSmall m{file, chunk_hash(bytes_of(content)), ByteView(bytes_of(content))};
  return {MessageType::FileSmall, encode_file_small(m)};
}

// The contents lie end to end in the order of the entries, so the sizes mark the borders: files of
// 3 and 5 bytes give 8 bytes, split after the third. The view is taken after the loop because
// appending can move the string's storage.
Sent batch(const std::vector<std::pair<std::uint32_t, std::string>>& files) {
  FileBatch m;
  std::string all;
  for (const auto& [file, content] : files) {
    m.files.push_back(BatchEntry{file, static_cast<std::uint32_t>(content.size()), chunk_hash(bytes_of(content))});
    all += content;
  }
  m.data = ByteView(bytes_of(all));
  return {MessageType::FileBatch, encode_file_batch(m)};
}

Sent complete(std::uint8_t lanes) {
  // 0xF6 is CBOR's null: zero lanes sends a completion with no record in it.
  if (lanes == 0) return {MessageType::TransferComplete, {0xF6}};
  return {MessageType::TransferComplete, codec::to_cbor(TransferComplete{lanes})};
}

Sent cancel() { return {MessageType::FileCancel, codec::to_cbor(FileCancel{"cancelled by sender"})}; }

Sent raw(MessageType ty, std::vector<std::uint8_t> payload) { return {ty, std::move(payload)}; }

std::vector<Sent> whole_transfer(const std::vector<TestFile>& files) {
  std::vector<Sent> out;
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    const auto& content = files[i].content;
    for (std::uint64_t c = 0; c < chunk_count(content.size(), kTestChunk); ++c) out.push_back(chunk(content, i, c));
    out.push_back(end(content, i));
  }
  out.push_back(complete());
  return out;
}

void ReceiveFixture::SetUp() {
  fs::create_directories(download);
  fs::create_directories(partial);
}

ReceiveFixture::Outcome ReceiveFixture::receive(const TransferManifest& manifest, std::vector<Sent> script,
                                                bool end_stream, OfferCheck gate) {
  Outcome out;
  auto pair = session::test::stream_pair(64 << 20, 0);
  auto [reader, writer] = std::move(pair.b).into_halves();
  ReceiveRequest req{std::move(reader),
                     std::move(writer),
                     manifest,
                     manifest.source_device,
                     manifest.target_device,
                     ReceiveFolders{download, partial},
                     std::move(gate),
                     caller_token,
                     std::nullopt,
                     true,
                     pool,
                     processors};
  auto receiving = rt::spawn(ioc.get_executor(), receive_files(std::move(req)));
  auto& sender = pair.a;
  // What the coroutine needs comes in as parameters, which live in its frame; captures would live
  // in the lambda, a temporary gone before the coroutine ends.
  auto sending = rt::spawn(ioc.get_executor(),
                           [](session::SessionStream* s, std::vector<Sent> msgs, bool end_it,
                              std::optional<FileAccept>* accept, std::string* refusal) -> rt::Task<void> {
                             // The receiver answers the offer first: the script follows its FileAccept.
                             auto accepted = co_await s->recv_envelope();
                             // An accept is kept, a stream error becomes the refusal text, and any
                             // other answer leaves both empty. The script is sent in all three
                             // cases.
                             if (accepted && *accepted && (*accepted)->ty == MessageType::FileAccept) {
                               if (auto a = codec::from_cbor<FileAccept>((*accepted)->p)) *accept = std::move(*a);
                             } else if (!accepted) {
                               *refusal = accepted.error().display();
                             }
                             for (auto& m : msgs) {
                               auto sent = co_await s->writer().send_payload(m.ty, std::move(m.payload));
                               // A failed write is no test failure: the receiver may have ended
                               // first, and its result and replies show why.
                               if (!sent) co_return;
                             }
                             if (end_it) (void)co_await s->finish();
                           }(&sender, std::move(script), end_stream, &out.accept, &out.refusal));
  testing::run_until_real(
      ioc, [&] { return receiving.is_finished() && sending.is_finished(); }, std::chrono::seconds(60));
  // The outer result is empty when the task itself did not end normally; the inner one carries the
  // summary or the transfer's error.
  auto joined = testing::block_on_real(ioc, receiving.join());
  if (!joined) {
    out.result = "aborted";
  } else if (*joined) {
    out.result = "ok";
    out.summary = **joined;
  } else {
    out.result = joined->error().display();
  }
  // What the receiver sent after the accept, up to its end; results of
  // small-file batches come in the order the batches finish, so in number order here.
  std::vector<std::string> verified;
  const auto flush_verified = [&] {
    std::sort(verified.begin(), verified.end());
    for (const auto& v : verified) out.replies += v;
    verified.clear();
  };
  for (;;) {
    auto next = testing::block_on_real(ioc, sender.recv_envelope(), std::chrono::seconds(5));
    // A run of results is sorted and written out before whatever follows it, so a FileVerified
    // never moves past another kind of message.
    if (!next || !*next || (*next)->ty != MessageType::FileVerified) flush_verified();
    if (!next) {
      out.replies += "error(" + next.error().display() + ")";
      break;
    }
    if (!*next) {
      out.replies += "end";
      break;
    }
    const auto& env = **next;
    if (env.ty == MessageType::FileVerified) {
      auto v = codec::from_cbor<FileVerified>(env.p);
      // A result that does not decode shows as verified(999,bad) instead of ending the loop.
      verified.push_back(fmt::format("verified({},{}) ", v ? v->file : 999, v && v->ok ? "ok" : "bad"));
    } else {
      out.replies += std::string(protocol::message_kind_name(env.ty)) + " ";
    }
  }
  return out;
}

}  // namespace vhb::transfer::test
