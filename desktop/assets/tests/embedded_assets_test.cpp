/*
 * Checks the embedded table against the dist folder it was packed from, and against the brotli and
 * openssl command line tools, so the packing is not judged by the program's own decoder alone.
 * Further tests pin the request fallbacks, content types, script hash order, the scripts the page
 * refers to and the pixels of the window icon. Most of them walk embedded_files() itself, because
 * bundled file names are not fixed here.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "assets/embedded_assets.hpp"
#include "assets/window_icon.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::assets {
namespace {

namespace fs = std::filesystem;

// The build puts the UI it packed beside this binary.
fs::path dist() { return testing::test_binary_dir() / "dist"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> built_paths() {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dist())) {
    // The leading slash and forward separators give the same form as the table's paths, so the two
    // sets can be compared directly.
    if (entry.is_regular_file()) paths.insert("/" + fs::relative(entry.path(), dist()).generic_string());
  }
  return paths;
}

TEST(EmbeddedAssets, HoldsEveryBuiltFileByteForByte) {
  std::set<std::string> table;
  for (const auto& file : embedded_files()) {
    table.insert(std::string(file.path));
    auto bytes = unpack(file);
    ASSERT_TRUE(bytes) << file.path;
    // relative_path() drops the leading slash; joining dist() with the absolute "/index.html"
    // would discard the dist folder.
    EXPECT_EQ(*bytes, read_file(dist() / fs::path(file.path).relative_path())) << file.path;
  }
  // Set equality catches both a built file missing from the table and a table entry that was not
  // built.
  EXPECT_EQ(table, built_paths());
  for (const char* fixed : {"/index.html", "/theme-boot.js", "/favicon.svg"})
    EXPECT_TRUE(table.contains(fixed)) << fixed;
}

TEST(EmbeddedAssets, StreamsAreBrotliAndHashesSha256AsTheToolsSayIt) {
  testing::TempDir dir;
  for (const auto& file : embedded_files()) {
    fs::path packed = dir.path() / "packed.br";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // brotli reads them.
    std::ofstream(packed, std::ios::binary) << packed_bytes(file);
    auto decoded = testing::run_process({"brotli", "-d", "-c", packed.string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    fs::path original = dist() / fs::path(file.path).relative_path();
    EXPECT_EQ(decoded.out, read_file(original)) << file.path;
    // The path arrives as "$0", an argument after the script, so the shell never parses its
    // characters. base64 ends its output with a newline, which the comparison below adds.
    auto hashed = testing::run_process({"sh", "-c", "openssl dgst -sha256 -binary \"$0\" | base64", original.string()});
    ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
    EXPECT_EQ(hashed.out, std::string(file.sha256) + "\n") << file.path;
    // The 16 spare bytes allow for small files that Brotli cannot shrink, where the stream's own
    // framing makes it slightly longer than the input.
    EXPECT_LT(packed_bytes(file).size(), file.size + 16) << file.path;
  }
}

TEST(EmbeddedAssets, RequestsFallBackToThePage) {
  std::string some_script;
  for (const auto& file : embedded_files()) {
    if (file.path.starts_with("/assets/") && file.path.ends_with(".js")) some_script = file.path;
  }
  ASSERT_FALSE(some_script.empty());
  struct Case {
    std::string asked;
    std::string served;
  };
  for (const auto& c : std::vector<Case>{
           {"/index.html", "/index.html"},
           {"/favicon.svg", "/favicon.svg"},
           {some_script, some_script},
           {"/index", "/index.html"},
           {"/", "/index.html"},
           {"/assets/missing-00000000.js", "/index.html"},
           {"/devices/phone", "/index.html"},
           {"", "/index.html"},
       }) {
    const auto* file = resolve_request(c.asked);
    ASSERT_NE(file, nullptr) << c.asked;
    EXPECT_EQ(file->path, c.served) << c.asked;
  }
  // The fallback belongs to resolve_request alone; the exact lookup must still report a missing
  // file.
  EXPECT_EQ(find_file("/assets/missing-00000000.js"), nullptr);
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  // "/html" shows that the dot is part of the match: a path merely ending in the letters is served
  // as plain bytes.
  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {"/index.html", "text/html; charset=utf-8"},
           {"/a/b.js", "text/javascript; charset=utf-8"},
           {"/a.css", "text/css; charset=utf-8"},
           {"/favicon.svg", "image/svg+xml"},
           {"/x.bin", "application/octet-stream"},
           {"/html", "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type(path), type) << path;
  }
}

TEST(EmbeddedAssets, ScriptHashesNameEveryScriptBundledFirst) {
  auto hashes = script_hashes();
  std::vector<std::string> expected;
  for (const auto& file : embedded_files()) {
    if (file.path.starts_with("/assets/") && file.path.ends_with(".js")) {
      expected.push_back("'sha256-" + std::string(file.sha256) + "'");
    }
  }
  // Expects "/theme-boot.js" to be the one script outside "/assets/"; adding another there changes
  // the list and fails this test.
  expected.push_back("'sha256-" + std::string(find_file("/theme-boot.js")->sha256) + "'");
  EXPECT_EQ(hashes, expected);
  // A SHA-256 digest of 32 bytes takes 44 base64 characters; with the 8 of "'sha256-" and the
  // closing quote that makes 53.
  for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(EmbeddedAssets, ThePageLoadsOnlyWhatTheTableHolds) {
  auto page = unpack(*find_file("/index.html"));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html lang=\"ko\">"), std::string::npos);
  EXPECT_EQ(page->find("<style"), std::string::npos);
  std::size_t at = 0;
  int scripts = 0;
  while ((at = page->find("<script", at)) != std::string::npos) {
    auto end = page->find('>', at);
    std::string tag = page->substr(at, end - at);
    auto src = tag.find("src=\"");
    ASSERT_NE(src, std::string::npos) << "inline script: " << tag;
    // The 5 is the length of src=" itself. For <script src="/a.js" the attribute is found at 8,
    // the path starts at 13 and its closing quote is at 18, so the length is 18 - 8 - 5 = 5.
    std::string path = tag.substr(src + 5, tag.find('"', src + 5) - src - 5);
    EXPECT_NE(find_file(path), nullptr) << path;
    ++scripts;
    at = end;
  }
  EXPECT_EQ(scripts, 2);
}

TEST(WindowIcon, TheMarkInWhiteOnIndigo) {
  auto icon = window_icon_rgba();
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  auto pixel = [&](int x, int y) {
    // Four bytes per pixel, row by row: pixel (16, 1) starts at (1 * 32 + 16) * 4 = 192.
    auto at = static_cast<std::size_t>((y * 32 + x) * 4);
    // Plain char may be signed, in which case 0xf7 would read as a negative number; the casts keep
    // channels in 0 to 255.
    return std::array<unsigned char, 4>{static_cast<unsigned char>(icon[at]), static_cast<unsigned char>(icon[at + 1]),
                                        static_cast<unsigned char>(icon[at + 2]),
                                        static_cast<unsigned char>(icon[at + 3])};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner";
  auto edge = pixel(16, 1);
  EXPECT_EQ(edge, (std::array<unsigned char, 4>{0x5b, 0x5b, 0xf7, 0xff})) << "indigo ground";
  int white = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      auto p = pixel(x, y);
      // Near-white counts as white, so slightly blended pixels pass, but only when fully opaque.
      if (p[0] > 0xf0 && p[1] > 0xf0 && p[2] > 0xf0 && p[3] == 0xff) ++white;
    }
  }
  EXPECT_GT(white, 60) << "the white phone, laptop and arc";
}

}  // namespace
}  // namespace vhb::assets
