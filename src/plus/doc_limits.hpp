#pragma once
// Bounds shared by the document readers.
#include <cstddef>

namespace vhb::plus {

// One stream or ZIP entry, as stored and after decompression.
inline constexpr std::size_t kMaxDocumentPartBytes = 32 * 1024 * 1024;
// All the sections or entries of one file together: a file of many parts
// that decompress to little text must not keep a reader busy without end.
inline constexpr std::size_t kMaxDocumentDecompressedBytes = 256 * 1024 * 1024;
// Characters of any extracted text.
inline constexpr std::size_t kMaxExtractedChars = 262'144;

}  // namespace vhb::plus
