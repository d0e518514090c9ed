/*
 * Writes a path as text once its native bytes pass a UTF-8 check, and reads one back from a text
 * item, refusing items of other kinds.
 */
#include "codec/path.hpp"

#include "codec/text.hpp"

namespace vhb::codec {

void write_path_text(ValueWriter& w, std::string_view text) {
  if (!is_valid_utf8(text)) {
    if (w.audience() == Audience::log) {
      // A log gets an approximate text instead, and no failure is recorded on the writer.
      w.text(utf8_lossy(text));
      return;
    }
    w.fail(Error::text("path contains invalid UTF-8 characters"));
    w.null();  // keeps the written form whole; the caller drops it
    return;
  }
  w.text(text);
}

void Codec<std::filesystem::path>::write(ValueWriter& w, const std::filesystem::path& p) {
  write_path_text(w, p.native());
}

Result<void> Codec<std::filesystem::path>::read(ValueReader& r, std::filesystem::path& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::text) return r.wrong_type(*item, Expect::path);
  out = std::filesystem::path(std::string(item->str));
  return {};
}

}  // namespace vhb::codec
