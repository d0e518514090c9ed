/*
 * Builds and reads the CBOR payloads that carry file data. A head function writes the map up to
 * the length of the data, the caller appends exactly that many bytes, and a tail function, where
 * there is one, closes the map with the codec key; the encode functions run these steps in that
 * order on one buffer. The map's key count is fixed in the head, so head and tail must be given
 * the same z. On the way in, the field readers check the item's kind and borrow or copy its bytes.
 */
#include "transfer/transfer_messages.hpp"

#include <algorithm>

namespace vhb::transfer {

bool accepts_zstd(std::span<const std::string> codecs) {
  return std::find(codecs.begin(), codecs.end(), kZstdCodecName) != codecs.end();
}

namespace {

void write_hash(codec::CborWriter& w, const crypto::Blake3Digest& hash) {
  w.key("hash");
  w.bytes(hash);
}

// Major type 2 is a CBOR byte string. Only its head goes out here, so the next data_size bytes
// written must be the data itself.
void write_data_head(codec::CborWriter& w, std::size_t data_size) {
  w.key("data");
  w.head(2, data_size);
}

// A raw payload gets no "z" at all: the record descriptions read a missing one as 0.
void write_codec_tail(codec::CborWriter& w, std::uint8_t z) {
  if (z == kCodecRaw) return;
  w.key("z");
  w.uint(z);
}

}  // namespace

void write_file_chunk_head(codec::CborWriter& w, std::uint32_t file, std::uint64_t index,
                           const crypto::Blake3Digest& hash, std::size_t data_size, std::uint8_t z) {
  // file, index, hash and data make 4 keys; the tail's "z" is the fifth.
  w.begin_map(z == kCodecRaw ? 4 : 5);
  w.key("file");
  w.uint(file);
  w.key("index");
  w.uint(index);
  write_hash(w, hash);
  write_data_head(w, data_size);
}

void write_file_chunk_tail(codec::CborWriter& w, std::uint8_t z) { write_codec_tail(w, z); }

void write_file_small_head(codec::CborWriter& w, std::uint32_t file, const crypto::Blake3Digest& hash,
                           std::size_t data_size) {
  // Small files are never compressed, so there is no "z" and no tail: the payload is complete once
  // the data follows.
  w.begin_map(3);
  w.key("file");
  w.uint(file);
  write_hash(w, hash);
  write_data_head(w, data_size);
}

void write_file_batch_head(codec::CborWriter& w, std::span<const BatchEntry> files, std::size_t data_size,
                           std::uint8_t z) {
  w.begin_map(z == kCodecRaw ? 2 : 3);
  w.key("files");
  w.begin_array(files.size());
  // Entries carry no offset. In the plain contents a file starts at the sum of the lengths before
  // it: with lengths 10 and 20, the second starts at 10. For z = 1 that counts in the decompressed
  // bytes, while data_size is the size of the frame.
  for (const auto& e : files) {
    w.begin_map(3);
    w.key("file");
    w.uint(e.file);
    w.key("len");
    w.uint(e.len);
    write_hash(w, e.hash.bytes);
  }
  write_data_head(w, data_size);
}

void write_file_batch_tail(codec::CborWriter& w, std::uint8_t z) { write_codec_tail(w, z); }

std::vector<std::uint8_t> encode_file_chunk(const FileChunk& m) {
  std::vector<std::uint8_t> out;
  // Room for all that surrounds the data: with every number at its widest, keys, heads and hash
  // take 83 bytes.
  out.reserve(m.data.size() + 96);
  codec::CborWriter w(out);
  write_file_chunk_head(w, m.file, m.index, m.hash.bytes, m.data.size(), m.z);
  w.raw(m.data.bytes());
  write_file_chunk_tail(w, m.z);
  return out;
}

std::vector<std::uint8_t> encode_file_small(const FileSmall& m) {
  std::vector<std::uint8_t> out;
  out.reserve(m.data.size() + 80);
  codec::CborWriter w(out);
  write_file_small_head(w, m.file, m.hash.bytes, m.data.size());
  w.raw(m.data.bytes());
  return out;
}

std::vector<std::uint8_t> encode_file_batch(const FileBatch& m) {
  std::vector<std::uint8_t> out;
  out.reserve(m.data.size() + 24 + 56 * m.files.size());
  codec::CborWriter w(out);
  write_file_batch_head(w, m.files, m.data.size(), m.z);
  w.raw(m.data.bytes());
  write_file_batch_tail(w, m.z);
  return out;
}

codec::Result<void> WireHashCodec::read(codec::ValueReader& r, WireHash& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::bytes) return r.wrong_type(*item, codec::Expect::bytes);
  out = WireHash{};
  // A digest of 31 bytes, say, still decodes, but with zeroed bytes and well_formed false. The
  // copy below runs only on equal lengths, as the target array has a fixed size.
  out.well_formed = item->str.size() == out.bytes.size();
  if (out.well_formed) std::copy(item->str.begin(), item->str.end(), out.bytes.begin());
  return {};
}

codec::Result<void> ByteViewCodec::read(codec::ValueReader& r, ByteView& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::bytes) return r.wrong_type(*item, codec::Expect::bytes);
  const auto* first = reinterpret_cast<const std::uint8_t*>(item->str.data());
  // A definite byte string lies in the input itself; pieces were joined in
  // the reader's scratch space, which the next read reuses.
  if (item->definite && r.format() == codec::Format::cbor) {
    out = ByteView(std::span<const std::uint8_t>(first, item->str.size()));
  } else {
    // Also taken for any format other than CBOR; the copy keeps the bytes valid after the next
    // read.
    out = ByteView::owning(std::vector<std::uint8_t>(first, first + item->str.size()));
  }
  return {};
}

}  // namespace vhb::transfer

namespace vhb::codec {

// An absent count and a count of 0 stay distinct: the first is null, the second a map.
void Codec<transfer::TransferComplete>::write(ValueWriter& w, const transfer::TransferComplete& v) {
  if (!v.lanes) {
    w.null();
    return;
  }
  Codec<transfer::TransferCompleteMap>::write(w, transfer::TransferCompleteMap{*v.lanes});
}

Result<void> Codec<transfer::TransferComplete>::read(ValueReader& r, transfer::TransferComplete& out) {
  const Mark m = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind == ItemKind::null || head->kind == ItemKind::undefined) {
    out.lanes.reset();
    return {};
  }
  // The look at the kind consumed the item, so the reader goes back for the map codec to see it
  // from its start. A map without "lanes" then gives a count of 0, not an absent one, and a failed
  // read leaves out untouched.
  r.reset(m);
  transfer::TransferCompleteMap map;
  if (auto res = Codec<transfer::TransferCompleteMap>::read(r, map); !res) return res;
  out.lanes = map.lanes;
  return {};
}

}  // namespace vhb::codec
