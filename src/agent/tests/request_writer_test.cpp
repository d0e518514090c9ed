// Writing requests as the desktop sends them to an agent in another process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/request.hpp"

namespace vhb::agent {
namespace {

// Serializes one request to compact JSON text. A request that fails to serialize is reported with
// its error text and gives an empty string, so the caller's comparison fails as well, but the test
// goes on to its next case.
std::string written(const Request& r) {
  auto v = r.serialize();
  EXPECT_TRUE(v) << v.error().display();
  return v ? v->dump() : std::string();
}

// nlohmann's default object keeps its keys sorted, so the lists compared with this result must be
// in alphabetical order, whatever order the serializer wrote them in.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Compares whole texts, so a renamed key, a changed default or an added field shows up here. Keys
// come out sorted, which moves the tag about: a Move gives dx, dy, t, while a MoveTo gives t, x,
// y. Requests without fields have no params member at all. Unset options are written as null and
// empty lists as [], except in a chord, where an unset key or character is left out.
TEST(RequestWriter, GoldenForms) {
  using feature::InputEvent;
  struct Golden {
    Request request;
    std::string json;
  };
  // Most entries set only a few fields, so the rest of the text pins the defaults of the request
  // structs: 15 fps and 1280 pixels for the camera, one copy with colour auto for printing,
  // app_name_only as the privacy of a notification.
  const std::vector<Golden> goldens = {
      {req::GetState{}, R"({"method":"get_state"})"},
      {req::Shutdown{}, R"({"method":"shutdown"})"},
      {req::PairWith{.uri = "vhb://pair?o=1"}, R"({"method":"pair_with","params":{"uri":"vhb://pair?o=1"}})"},
      // The device text goes out as the caller gave it.
      {req::Disconnect{.device = " My Phone "}, R"({"method":"disconnect","params":{"device":" My Phone "}})"},
      {req::Search{.query = "invoice"},
       R"({"method":"search","params":{"device":null,"limit":null,"query":"invoice"}})"},
      {req::TransferHistory{},
       R"({"method":"transfer_history","params":{"device":null,"direction":null,"limit":null,"query":null,)"
       R"("since":null,"status":null,"until":null}})"},
      {req::TransferHistory{.status = transfer::TransferStatus::cancelled},
       R"({"method":"transfer_history","params":{"device":null,"direction":null,"limit":null,"query":null,)"
       R"("since":null,"status":"cancelled","until":null}})"},
      {req::SendFiles{.device = "d"},
       R"({"method":"send_files","params":{"device":"d","paths":[],"transfer_id":null}})"},
      {req::Browse{.device = "d"}, R"({"method":"browse","params":{"device":"d","path":[]}})"},
      {req::InputEvents{.session = "s",
                        .events = {InputEvent{InputEvent::Move{.dx = -5, .dy = 3}},
                                   InputEvent{InputEvent::MoveTo{.x = 100, .y = 200}},
                                   InputEvent{InputEvent::Chord{.ctrl = true, .key = feature::InputKey::tab}},
                                   InputEvent{InputEvent::Key{.key = feature::InputKey::f10}},
                                   InputEvent{InputEvent::Media{.key = feature::MediaKey::volume_down}},
                                   InputEvent{InputEvent::Chord{.ch = U'\u00E9'}}, InputEvent{InputEvent::Unknown{}}}},
       R"({"method":"input_events","params":{"events":[{"dx":-5,"dy":3,"t":"move"},{"t":"move_to","x":100,"y":200},)"
       R"({"alt":false,"ctrl":true,"key":"tab","meta":false,"shift":false,"t":"chord"},{"key":"f10","t":"key"},)"
       R"({"key":"volume_down","t":"media"},{"alt":false,"ch":"é","ctrl":false,"meta":false,"shift":false,)"
       R"("t":"chord"},{"t":"unknown"}],"session":"s"}})"},
      {req::CameraStart{.device = "d"},
       R"({"method":"camera_start","params":{"device":"d","params":{"fps":15,"max_width":1280}}})"},
      {req::SendNotification{.device = "d", .notification = {.app = "Mail", .app_id = "org.mail", .posted_at = 5}},
       R"({"method":"send_notification","params":{"device":"d","notification":{"app":"Mail","app_id":"org.mail",)"
       R"("body":null,"can_reply":false,"key":null,"posted_at":5,"title":null},"privacy":"app_name_only"}})"},
      {req::PrintFile{.device = "d", .path = "/a.pdf"},
       R"({"method":"print_file","params":{"device":"d","options":{"color":"auto","copies":1,"duplex":"off",)"
       R"("fit":true,"orientation":null,"pages":null,"pages_per_sheet":1,"paper":null,"printer":null},"path":"/a.pdf"}})"},
      {req::SetSharedFolders{.folders = {{.name = "Docs", .path = "/home/a/Docs"}}},
       R"({"method":"set_shared_folders","params":{"folders":[{"name":"Docs","path":"/home/a/Docs"}]}})"},
      {req::SetSyncFolders{}, R"({"method":"set_sync_folders","params":{"folders":[]}})"},
      {req::SendContinue{.device = "d", .url = "u"},
       R"({"method":"send_continue","params":{"device":"d","page":null,"pdf":null,"url":"u"}})"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong form does not hide the others.
  for (const auto& g : goldens) EXPECT_EQ(written(g.request), g.json);
}

// The exact key set matters here: a null under key or ch would also be a difference, and looking
// up single members would not catch it.
TEST(RequestWriter, AChordWithNeitherKeyNorCharacterCarriesTheTagAndFourModifiers) {
  using feature::InputEvent;
  const Request r = req::InputEvents{.session = "s", .events = {InputEvent{InputEvent::Chord{.ctrl = true}}}};
  const auto v = r.serialize();
  ASSERT_TRUE(v);
  EXPECT_EQ(keys_of((*v)["params"]["events"][0]), (std::vector<std::string>{"alt", "ctrl", "meta", "shift", "t"}));
  const Request with_key =
      req::InputEvents{.session = "s", .events = {InputEvent{InputEvent::Chord{.key = feature::InputKey::tab}}}};
  // The serialized value is a temporary that lives to the end of this statement. keys_of returns
  // copies of the names, so nothing refers to it afterwards.
  EXPECT_EQ(keys_of((*with_key.serialize())["params"]["events"][0]),
            (std::vector<std::string>{"alt", "ctrl", "key", "meta", "shift", "t"}));
}

TEST(RequestWriter, AFolderPathThatIsNotUtf8GivesThePathErrorAndNoValue) {
  // 0xC3 starts a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is a
  // plain parenthesis, so the sequence is broken.
  const std::filesystem::path bad("/home/a/\xC3\x28");
  // In the first request a good folder comes before the bad one: a single bad path must fail the
  // whole request, not just drop its own entry.
  for (const Request& r :
       {Request(req::SetSharedFolders{.folders = {{.name = "ok", .path = "/a"}, {.name = "bad", .path = bad}}}),
        Request(req::SetSyncFolders{.folders = {{.name = "bad", .path = bad}}})}) {
    const auto v = r.serialize();
    ASSERT_FALSE(v) << v->dump();
    EXPECT_EQ(v.error().display(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace vhb::agent
