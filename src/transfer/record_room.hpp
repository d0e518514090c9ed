#pragma once
// Room that the buffers holding a file's bytes on their way out keep around
// them, so that the record carrying the bytes is laid out and sealed where
// the bytes were read or compressed (session::PayloadBuffer), never copied
// into a record of its own.
#include <cstddef>

namespace vhb::transfer {

// In front of a chunk's or a small file's data: the FileChunk or FileSmall
// head (map, file, index, hash, the data's byte-string head) takes at most 88.
inline constexpr std::size_t kRecordHeadRoom = 112;
// Behind the data: FileChunk's and FileBatch's "z" entry takes 3.
inline constexpr std::size_t kRecordTailRoom = 8;
// The most files one batch of the sender holds.
inline constexpr std::size_t kBatchMaxFiles = 512;
// A FileBatch head: at most 32 bytes plus 59 per file entry.
inline constexpr std::size_t kBatchHeadFixed = 32;
inline constexpr std::size_t kBatchHeadPerFile = 60;
inline constexpr std::size_t batch_head_room(std::size_t files) { return kBatchHeadFixed + kBatchHeadPerFile * files; }

}  // namespace vhb::transfer
