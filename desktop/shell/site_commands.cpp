// The site rows: the product's download page in the UI's language and the
// few site addresses the page may open in the user's browser.
#include <fmt/format.h>

#include <string>

#include "shell/command_table.hpp"
#include "shell/site_addresses.hpp"
#include "shell_core/ui_lang.hpp"
#include "url/percent_encoding.hpp"
#include "url/url_parser.hpp"

namespace vhb::shell {

namespace {

// The plus signs are replaced before the percent decoding, so an encoded plus stays one: a+b%2Bc
// becomes "a b+c".
std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return url::percent_decode(plus_as_space);
}

// Walks the pairs between ampersands and compares the value of id in decoded form. For hl=en&id=X
// the first turn reads hl=en and the second id=X; with no ampersand left, that pair is the last.
bool query_names_app(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "id" &&
        form_decode(pair.substr(eq + 1)) == kAppIdentifier) {
      return true;
    }
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

// Puts a slash before each segment, so store, apps, details gives /store/apps/details, the form
// kAppStorePath has.
std::string joined_path(const url::ParsedUrl& parsed) {
  std::string path;
  for (const auto& segment : parsed.segments) path += "/" + segment;
  return path;
}

struct LangArgs {
  std::string lang;
};
constexpr auto codec_record(codec::tag<LangArgs>) {
  return codec::record<LangArgs>("LangArgs", codec::field("lang", &LangArgs::lang));
}

void update_open_download(const CommandContext& context, LangArgs args, CommandDone done) {
  reply_null_or(done, context.open_url(download_page_url(args.lang)));
}

void open_site_url(const CommandContext& context, UrlArgs args, CommandDone done) {
  // The browser gets the parser's own spelling of the address, the one the check was made on, not
  // the page's text.
  std::string normalised;
  if (!is_openable_site_url(args.url, &normalised))
    return done(command_error(std::string("this link cannot be opened")));
  reply_null_or(done, context.open_url(normalised));
}

}  // namespace

bool is_openable_site_url(std::string_view text, std::string* normalised) {
  auto parsed = url::parse_url(text);
  if (!parsed) return false;
  // A port written as 443 passes, since the parser leaves the scheme's default port unset; 8443
  // does not.
  if (parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() || parsed->port ||
      !parsed->host) {
    return false;
  }
  const std::string& host = *parsed->host;
  // The store's host serves other apps too, so there the path and the id must match as well.
  bool allowed = host == kProductSiteHost || host == kMakerSiteHost || host == kBusinessRegistryHost ||
                 (host == kAppStoreHost && joined_path(*parsed) == kAppStorePath && query_names_app(parsed->query));
  if (allowed && normalised) *normalised = parsed->serialise();
  return allowed;
}

// The code must match exactly: FR or pt falls back to the en page, while pt-BR keeps its own.
std::string download_page_url(std::string_view lang) {
  // The site has a page for each UI language, by its exact code.
  return fmt::format("{}/{}/#download", kProductSiteBase, ui_lang_from_code(lang) ? lang : "en");
}

void add_site_commands(CommandTable& table) {
  table.set("update_open_download", update_open_download);
  table.set("open_site_url", open_site_url);
}

}  // namespace vhb::shell
