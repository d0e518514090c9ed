/*
 * Turns codes and locale tags into language indexes, and indexes into rows of the shell's native
 * texts. An exact code is compared as it stands, while a tag is first normalised and cut into
 * subtags, and falls back on the code lookup for languages without a rule of their own. The chosen
 * index is kept in one atomic byte for the whole process; both its setter and the row lookup check
 * the range.
 */
#include "shell_core/ui_lang.hpp"

#include <atomic>
#include <string>

namespace vhb::shell {

namespace {

// Relaxed order is enough because the byte stands alone: no other data is published along with it,
// and the texts it selects are constants.
std::atomic<UiLang> g_current_ui_lang{kUiLangEnglish};

// Rows follow the order of kUiLangCodes and columns the order of ShellText's fields. A new
// language must take the same position in both tables; a missing row would still compile and leave
// empty texts.
constexpr std::array<ShellText, kUiLangCount> kShellTexts = {{
    {"Vantler 열기", "로그인 시 자동 실행", "종료", "Vantler로 보내기", "기기 찾기",
     "다른 기기에서 이 PC를 찾고 있습니다.", "{device}에 새 알림이 있습니다"},
    {"Open Vantler", "Start at sign-in", "Quit", "Send with Vantler", "Find my device",
     "Another of your devices is looking for this PC.", "New notification on {device}"},
    {"Vantler を開く", "サインイン時に起動", "終了", "Vantler で送る", "端末を探す",
     "ほかの端末がこの PC を探しています。", "{device} に新しい通知があります"},
    {"打开 Vantler", "登录时启动", "退出", "用 Vantler 发送", "查找我的设备", "你的另一台设备正在查找这台电脑。",
     "{device} 上有新通知"},
    {"開啟 Vantler", "登入時啟動", "結束", "用 Vantler 傳送", "尋找我的裝置", "你的另一台裝置正在尋找這台電腦。",
     "{device} 上有新通知"},
    {"Abrir Vantler", "Iniciar al iniciar sesión", "Salir", "Enviar con Vantler", "Buscar mi dispositivo",
     "Otro de tus dispositivos está buscando este PC.", "Nueva notificación en {device}"},
    {"Abrir o Vantler", "Iniciar ao fazer login", "Sair", "Enviar com o Vantler", "Encontrar meu aparelho",
     "Outro aparelho seu está procurando este PC.", "Nova notificação em {device}"},
    {"Vantler öffnen", "Bei Anmeldung starten", "Beenden", "Mit Vantler senden", "Mein Gerät finden",
     "Eines deiner anderen Geräte sucht diesen PC.", "Neue Benachrichtigung auf {device}"},
    {"Ouvrir Vantler", "Lancer à l\u2019ouverture de session", "Quitter", "Envoyer avec Vantler",
     "Localiser mon appareil", "Un autre de vos appareils recherche ce PC.", "Nouvelle notification sur {device}"},
    {"Открыть Vantler", "Запускать при входе в систему", "Выйти", "Отправить через Vantler", "Найти устройство",
     "Другое ваше устройство ищет этот ПК.", "Новое уведомление на устройстве {device}"},
    {"Mở Vantler", "Khởi động khi đăng nhập", "Thoát", "Gửi bằng Vantler", "Tìm thiết bị",
     "Một thiết bị khác của bạn đang tìm PC này.", "Thông báo mới trên {device}"},
    {"Buka Vantler", "Mulai saat masuk", "Keluar", "Kirim dengan Vantler", "Temukan perangkat saya",
     "Perangkat Anda yang lain sedang mencari PC ini.", "Notifikasi baru di {device}"},
}};

// An underscore is not listed because the tag's underscores have become hyphens before this is
// asked.
bool is_subtag_separator(char c) { return c == '-' || c == '.' || c == '@'; }

}  // namespace

std::optional<UiLang> ui_lang_from_code(std::string_view code) {
  for (std::size_t i = 0; i < kUiLangCodes.size(); ++i)
    if (kUiLangCodes[i] == code) return static_cast<UiLang>(i);
  return std::nullopt;
}

std::optional<UiLang> ui_lang_from_tag(std::string_view tag) {
  std::string norm(tag);
  // Folds ASCII letters by hand, so the result does not depend on the process's locale:
  // "zh_Hant_TW" becomes "zh-hant-tw".
  for (char& c : norm) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = norm;
  // Cuts the next subtag off the front of rest and drops its separator; at the end it leaves rest
  // empty, which ends the loop below. The views point into norm, which must not change from here
  // on.
  auto next_subtag = [&rest]() {
    std::size_t end = 0;
    while (end < rest.size() && !is_subtag_separator(rest[end])) ++end;
    std::string_view subtag = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    return subtag;
  };
  const std::string_view primary = next_subtag();
  if (primary.size() != 2) return std::nullopt;
  // Chinese is decided by any later subtag, not just the second: "zh-hant-hk" stops at hant with
  // 4, while "zh-hans-cn" runs through and gets 3.
  if (primary == "zh") {
    while (!rest.empty()) {
      const std::string_view sub = next_subtag();
      if (sub == "tw" || sub == "hk" || sub == "mo" || sub == "hant") return UiLang{4};
    }
    return UiLang{3};
  }
  // Bare "pt" and "in" are not in the code table, so the lookup below would miss them; "in" is the
  // older code for Indonesian.
  if (primary == "pt") return UiLang{6};
  if (primary == "in") return UiLang{11};
  // The remaining languages are known by their code, which is the primary subtag itself.
  if (auto lang = ui_lang_from_code(primary)) return lang;
  return std::nullopt;
}

UiLang current_ui_lang() { return g_current_ui_lang.load(std::memory_order_relaxed); }

void set_current_ui_lang(UiLang lang) {
  if (lang < kUiLangCount) g_current_ui_lang.store(lang, std::memory_order_relaxed);
}

// An index out of range reads the English row, so the reference is valid for any value.
const ShellText& shell_text(UiLang lang) { return kShellTexts[lang < kUiLangCount ? lang : kUiLangEnglish]; }

}  // namespace vhb::shell
