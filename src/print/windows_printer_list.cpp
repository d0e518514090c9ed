/*
 * Asks PowerShell for the installed printers and turns its JSON into Printer values.
 * list_windows_printers runs the command and hands its output to parse_printer_list, which calls
 * printer_from_json for each object. Only a failed command or malformed JSON is an error; an entry
 * without a usable name is skipped, and a missing or wrongly typed property falls back to a
 * default.
 */
#include "print/windows_printer_list.hpp"

#include <nlohmann/json.hpp>

#include "codec/text.hpp"

namespace vhb::print {

namespace {

// Null means the key is absent. A key holding JSON null still gives a pointer, so callers check
// the type as well. The pointer is into `object` and lives no longer than it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A non-empty string; anything else (another type, "") is none.
std::optional<std::string> non_empty_text(const nlohmann::json& object, const char* key) {
  const auto* v = member(object, key);
  // The type test must come before get_ref, which throws on a value that is not a string.
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// The string elements of an array, in order; nothing for any other value.
std::vector<std::string> json_text_list(const nlohmann::json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& element : *value)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// Only the listed words are lowercased, so `capability` must be given in lowercase. Whole words
// are compared: "Duplex" matches "duplex", "Duplex unit" does not.
bool lists(const std::vector<std::string>& caps, std::string_view capability) {
  for (const auto& c : caps)
    if (codec::to_lowercase(c) == capability) return true;  // the words are ASCII
  return false;
}

}  // namespace

// The selected property names are the keys printer_from_json looks up; one dropped here would
// silently leave its field at the default.
platform::PrintCommand windows_printer_list_command() {
  return {"powershell.exe",
          {"-NoProfile", "-NonInteractive", "-Command",
           "Get-CimInstance Win32_Printer | Select-Object "
           "Name,Default,WorkOffline,PrinterStatus,Location,Comment,CapabilityDescriptions,PrinterPaperNames | "
           "ConvertTo-Json -Depth 3 -Compress"}};
}

rt::Task<BackendResult<std::vector<Printer>>> list_windows_printers(PrintCommandRunner run) {
  auto running = run(windows_printer_list_command());
  auto output = co_await std::move(running);
  if (!output) co_return BackendResult<std::vector<Printer>>(boost::system::in_place_error, output.error());
  co_return parse_printer_list(*output);
}

BackendResult<std::vector<Printer>> parse_printer_list(std::string_view output) {
  const auto text = codec::trim_white_space(output);
  std::vector<Printer> printers;
  // Must come before parsing, since the parser throws on empty text and a PC without printers
  // would then be reported as a failure.
  if (text.empty()) return printers;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return BackendResult<std::vector<Printer>>(boost::system::in_place_error,
                                               std::string("unexpected printer list: ") + e.what());
  }
  // Valid JSON that is neither an object nor an array, such as null, gives an empty list.
  if (value.is_object()) {
    if (auto printer = printer_from_json(value)) printers.push_back(std::move(*printer));
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (auto printer = printer_from_json(element)) printers.push_back(std::move(*printer));
  }
  return printers;
}

std::optional<Printer> printer_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto* name = member(value, "Name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  Printer p;
  p.name = name->get<std::string>();
  p.description = non_empty_text(value, "Comment");
  p.location = non_empty_text(value, "Location");
  const auto* is_default = member(value, "Default");
  p.is_default = is_default != nullptr && is_default->is_boolean() && is_default->get<bool>();
  p.papers = json_text_list(member(value, "PrinterPaperNames"));
  // A printer counts as online until one of two signs says otherwise: status 7, or WorkOffline
  // being true. Status 3 with WorkOffline true is therefore offline. A status that is missing,
  // negative or not an integer is ignored.
  p.online = true;
  if (const auto* status = member(value, "PrinterStatus"); status != nullptr && status->is_number_unsigned())
    p.online = status->get<std::uint64_t>() != kPrinterStatusOffline;
  if (const auto* offline = member(value, "WorkOffline");
      offline != nullptr && offline->is_boolean() && offline->get<bool>())
    p.online = false;
  const auto caps = json_text_list(member(value, "CapabilityDescriptions"));
  // Without any capability strings, color and duplex keep Printer's own defaults; a list such as
  // ["Copies"] sets both to false.
  if (!caps.empty()) {
    p.color = lists(caps, "color");
    p.duplex = lists(caps, "duplex");
  }
  return p;
}

}  // namespace vhb::print
