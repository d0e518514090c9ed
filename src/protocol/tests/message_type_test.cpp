/*
 * Pins down the protocol's fixed vocabularies by exact value and exact text: the message codes,
 * the error display texts and the capability names. The tests share no state and can run in any
 * order. Because the expected strings are compared whole, a change of wording, escaping or name
 * order fails here even when the logic still holds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "protocol/capability.hpp"
#include "protocol/message_type.hpp"
#include "protocol/protocol_error.hpp"

namespace vhb::protocol {
namespace {

TEST(MessageType, TheTableIsClosed) {
  int accepted = 0;
  // The counter is wider than the code it is cast to: a 16-bit one would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    auto t = check_message_code(static_cast<std::uint16_t>(code));
    if (t) {
      EXPECT_EQ(code_of(*t), code);
      ++accepted;
    }
  }
  // The total catches a code added or dropped by mistake, which the round trip above would let
  // through; a deliberate change to the table must change this number too.
  EXPECT_EQ(accepted, 63);
  EXPECT_EQ(*check_message_code(0x03FF), MessageType::Ack);
  for (std::uint16_t refused : {0x0400, 0x0000, 0x0008, 0x0103, 0x020C, 0x0C03, 0x0C05, 0x0C07, 0x1001}) {
    EXPECT_FALSE(check_message_code(refused)) << refused;
  }
  EXPECT_EQ(check_message_code(0x0C03).error(), "unknown message type 0x0c03");
  EXPECT_EQ(check_message_code(0x0400).error(), "unknown message type 0x0400");
  EXPECT_EQ(message_kind_name(MessageType::SyncDone), "SyncDone");
  EXPECT_EQ(message_kind_name(MessageType::FileBatch), "FileBatch");
}

TEST(ProtocolError, DisplayTexts) {
  EXPECT_EQ(ProtocolError::expected(MessageType::SessionAccept, MessageType::Ping).display(),
            "expected SessionAccept, got Ping");
  EXPECT_EQ(ProtocolError::peer({ErrorCode::Rejected, ""}).display(),
            "peer error ErrorPayload { code: Rejected, message: \"\" }");
  EXPECT_EQ(ProtocolError::peer({ErrorCode::NotSupported, "a \"q\"\\\n\t\x01"}).display(),
            "peer error ErrorPayload { code: NotSupported, message: \"a \\\"q\\\"\\\\\\n\\t\\u{1}\" }");
  EXPECT_EQ(ProtocolError::frame_too_large(65536).display(), "frame too large: 65536 bytes");
  EXPECT_EQ(ProtocolError::decode("x").display(), "decode: x");
  EXPECT_EQ(ProtocolError::encode("y").display(), "encode: y");
}

TEST(Capability, NamesOrderAndRefusals) {
  EXPECT_EQ(*capability_from_name("clipboard"), Capability::Clipboard);
  const std::string all =
      "expected one of `file_transfer`, `clipboard`, `url`, `continue`, `my_drop`, `print`, `notification`, "
      "`remote_input`, `camera`, `file_browser`, `cert_move`, `photo_backup`, `find_device`, `folder_sync`, "
      "`search`, `snippets`, `lock_screen`";
  // Names match exactly: neither case nor surrounding spaces are forgiven, and the refused text is
  // quoted back unchanged.
  for (std::string bad : {"Clipboard", " clipboard", "clipboard "}) {
    EXPECT_EQ(capability_from_name(bad).error().message, "unknown variant `" + bad + "`, " + all);
  }
  // 0xFF cannot occur in UTF-8, so the error text shows U+FFFD, the bytes EF BF BD, in its place.
  const std::uint8_t bytes[] = {'c', 0xFF, 'x'};
  EXPECT_EQ(capability_from_bytes(bytes).error().message, "unknown variant `c\xEF\xBF\xBDx`, " + all);
  // Numbers are accepted only from a parsed tree.
  EXPECT_EQ(*codec::from_json_value<Capability>(nlohmann::json(16)), Capability::LockScreen);
  // Seventeen names give the indexes 0 to 16, so 17 is the first one refused.
  EXPECT_EQ(codec::from_json_value<Capability>(nlohmann::json(17)).error().message,
            "invalid value: integer `17`, expected variant index 0 <= i < 17");
  EXPECT_EQ(codec::to_json(Capability::RemoteInput), "\"remote_input\"");
  auto cbor = codec::to_cbor(Capability::RemoteInput);
  // The name has 12 letters, so CBOR writes one head byte, 0x60 + 12 = 0x6C, and then the text: 13
  // bytes. The assertion stops the test before the index below could read an empty result.
  ASSERT_EQ(cbor.size(), 13u);
  EXPECT_EQ(cbor[0], 0x6C);
  // Maps keyed by capability are written in number order.
  std::map<Capability, int> m{{Capability::LockScreen, 1}, {Capability::Clipboard, 2}, {Capability::FileTransfer, 3}};
  EXPECT_EQ(codec::to_json(m), R"({"file_transfer":3,"clipboard":2,"lock_screen":1})");
}

}  // namespace
}  // namespace vhb::protocol
