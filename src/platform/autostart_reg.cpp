// The reg.exe side of the autostart entry, as pure functions over texts.
#include <algorithm>

#include "codec/text.hpp"
#include "platform/autostart.hpp"

namespace vhb::platform {

std::string quote_argument(std::string_view text) {
  if (text.find_first_of(" \t\"") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string command_line_text(std::string_view executable, std::span<const std::string> arguments) {
  std::string out = quote_argument(executable);
  for (const auto& a : arguments) out.append(" ").append(quote_argument(a));
  return out;
}

std::vector<std::string> reg_query_arguments() {
  return {"query", std::string(kRunKey), "/v", std::string(kRunValueName)};
}

std::vector<std::string> reg_delete_arguments() {
  // "/f" keeps reg.exe from asking for confirmation, here and when adding over an existing value.
  return {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"};
}

std::vector<std::string> reg_add_arguments(std::string_view data) {
  return {"add", std::string(kRunKey), "/v", std::string(kRunValueName), "/t", "REG_SZ", "/d", std::string(data), "/f"};
}

std::optional<std::string> parse_reg_query_output(std::string_view output) {
  const std::string text = codec::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Leading white space only; the trailing part is trimmed with the data.
    const std::string_view trimmed = codec::trim_white_space(line);
    // Blank lines must be skipped before the subtraction below, which needs `trimmed` to point
    // into `line`.
    if (trimmed.empty()) continue;
    line = line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
    if (!line.starts_with(kRunValueName)) continue;
    const auto type = line.find("REG_SZ");
    if (type == std::string_view::npos) return std::nullopt;
    // The 6 is the length of "REG_SZ". A line "  VantlerHub  REG_SZ  C:\v.exe" gives "C:\v.exe".
    // The result is a copy because the views refer to the local `text`.
    return std::string(codec::trim_white_space(line.substr(type + 6)));
  }
  return std::nullopt;
}

bool run_value_matches(std::string_view data, std::string_view executable) {
  // A substring test, because the data may also hold quotes and arguments around the path;
  // quote_argument keeps backslashes single, so the path appears there unaltered.
  return data.find(executable) != std::string_view::npos;
}

}  // namespace vhb::platform
