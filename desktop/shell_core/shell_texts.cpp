/*
 * Looks up the shell's texts by language and key, and fills the values into them. A language code
 * is first resolved to one of the supported languages; the key then leads either to one of three
 * texts shared with the tray's ShellText or to a column of the table here. The result may still
 * hold placeholders such as {name}, which fill_placeholders replaces in a separate step. The key
 * list and the table are tied together only by position, so they have to be changed together.
 */
#include "shell_core/shell_texts.hpp"

namespace vhb::shell {

// The order is a contract with kTexts: the first three keys are served from ShellText, and the key
// at index i from 3 on belongs to column i - 3. Moving a key without moving its column in each
// language makes the lookup return another key's text, and the compiler does not notice.
const std::array<std::string_view, kShellTextKeyCount> kShellTextKeys = {
    "open",     "autostart",  "quit",      "recent",   "noDevices", "sendFiles", "sendClip",
    "openDevice", "pair",     "history",   "palette",  "online",    "offline",   "tooltipN",
    "received", "sent",       "nFiles",    "failed",   "clipFrom",  "clipBody",  "clipSent",
    "clipFailed", "actOpen",  "actReveal", "actHistory", "testTitle", "testBody"};

namespace {

// The keys after the three tray rows of ShellText, in kShellTextKeys' order.
constexpr std::size_t kOwnKeys = kShellTextKeyCount - 3;
using OwnTexts = std::array<std::string_view, kOwnKeys>;

// One row per language, indexed directly by the UiLang value, so the rows must stand in the order
// of that enum. A row with too many texts does not compile, but one with too few does: the columns
// at its end become empty views. Placeholders stay inside the sentence because languages put them
// in different places, as in "Received from {name}" and "{name}에서 받음"; a translation must keep
// their names exactly, or fill_placeholders will not find them.
constexpr std::array<OwnTexts, kUiLangCount> kTexts = {{
    // ko
    {"최근 기기", "아직 연결된 기기가 없습니다", "파일 보내기…", "클립보드 보내기", "기기 화면 열기", "새 기기 연결…",
     "전송 기록", "작업 검색…", "연결됨", "오프라인", "Vantler Hub · {n}대 연결됨", "{name}에서 받음",
     "{name}(으)로 보냄", "파일 {n}개 · {size}", "전송 실패", "{name}의 클립보드",
     "이 PC에서 바로 붙여넣을 수 있습니다.", "{name}(으)로 클립보드를 보냈습니다", "클립보드를 보내지 못했습니다",
     "열기", "폴더에서 보기", "기록 보기", "알림이 정상 동작합니다", "전송이 끝나면 이렇게 알려 드립니다."},
    // en
    {"Recent devices", "No devices yet", "Send files…", "Send clipboard", "Open device page", "Pair a new device…",
     "Transfer history", "Search actions…", "online", "offline", "Vantler Hub · {n} connected",
     "Received from {name}", "Sent to {name}", "{n} files · {size}", "Transfer failed", "Clipboard from {name}",
     "Ready to paste on this PC.", "Clipboard sent to {name}", "Could not send the clipboard", "Open",
     "Show in folder", "View history", "Notifications are working",
     "This is how Vantler lets you know about transfers."},
    // ja
    {"最近の端末", "まだ端末がありません", "ファイルを送る…", "クリップボードを送る", "端末のページを開く",
     "新しい端末をペアリング…", "転送履歴", "操作を検索…", "オンライン", "オフライン", "Vantler Hub · {n} 台接続中",
     "{name} から受信", "{name} に送信", "{n} 個のファイル · {size}", "転送に失敗しました", "{name} のクリップボード",
     "この PC ですぐに貼り付けられます。", "{name} にクリップボードを送りました", "クリップボードを送れませんでした",
     "開く", "フォルダーに表示", "履歴を見る", "通知は正常に動作しています",
     "Vantler は転送についてこのようにお知らせします。"},
    // zh-CN
    {"最近的设备", "还没有设备", "发送文件…", "发送剪贴板", "打开设备页面", "配对新设备…", "传输记录", "搜索操作…",
     "在线", "离线", "Vantler Hub · 已连接 {n} 台", "已从 {name} 接收", "已发送到 {name}", "{n} 个文件 · {size}",
     "传输失败", "来自 {name} 的剪贴板", "可以直接在这台电脑上粘贴。", "剪贴板已发送到 {name}", "无法发送剪贴板",
     "打开", "在文件夹中显示", "查看记录", "通知功能正常", "Vantler 会这样通知你传输的情况。"},
    // zh-TW
    {"最近的裝置", "尚無裝置", "傳送檔案…", "傳送剪貼簿", "開啟裝置頁面", "配對新裝置…", "傳輸記錄", "搜尋操作…",
     "在線", "離線", "Vantler Hub · 已連線 {n} 台", "已從 {name} 接收", "已傳送到 {name}", "{n} 個檔案 · {size}",
     "傳輸失敗", "來自 {name} 的剪貼簿", "可以直接在這台電腦上貼上。", "剪貼簿已傳送到 {name}", "無法傳送剪貼簿",
     "開啟", "在資料夾中顯示", "檢視記錄", "通知功能正常", "Vantler 會這樣通知你傳輸的情況。"},
    // es
    {"Dispositivos recientes", "Aún no hay dispositivos", "Enviar archivos…", "Enviar portapapeles",
     "Abrir página del dispositivo", "Vincular un dispositivo nuevo…", "Historial de transferencias",
     "Buscar acciones…", "conectado", "desconectado", "Vantler Hub · {n} conectados", "Recibido de {name}",
     "Enviado a {name}", "{n} archivos · {size}", "La transferencia falló", "Portapapeles de {name}",
     "Listo para pegar en este PC.", "Portapapeles enviado a {name}", "No se pudo enviar el portapapeles", "Abrir",
     "Mostrar en la carpeta", "Ver historial", "Las notificaciones funcionan",
     "Así te avisa Vantler de tus transferencias."},
    // pt-BR
    {"Aparelhos recentes", "Nenhum aparelho ainda", "Enviar arquivos…", "Enviar área de transferência",
     "Abrir página do aparelho", "Parear um novo aparelho…", "Histórico de transferências", "Pesquisar ações…",
     "online", "offline", "Vantler Hub · {n} conectados", "Recebido de {name}", "Enviado para {name}",
     "{n} arquivos · {size}", "Falha na transferência", "Área de transferência de {name}",
     "Pronto para colar neste PC.", "Área de transferência enviada para {name}",
     "Não foi possível enviar a área de transferência", "Abrir", "Mostrar na pasta", "Ver histórico",
     "As notificações estão funcionando", "É assim que o Vantler avisa sobre as transferências."},
    // de
    {"Letzte Geräte", "Noch keine Geräte", "Dateien senden…", "Zwischenablage senden", "Geräteseite öffnen",
     "Neues Gerät koppeln…", "Übertragungsverlauf", "Aktionen suchen…", "online", "offline",
     "Vantler Hub · {n} verbunden", "Empfangen von {name}", "An {name} gesendet", "{n} Dateien · {size}",
     "Übertragung fehlgeschlagen", "Zwischenablage von {name}", "Bereit zum Einfügen auf diesem PC.",
     "Zwischenablage an {name} gesendet", "Zwischenablage konnte nicht gesendet werden", "Öffnen",
     "Im Ordner anzeigen", "Verlauf anzeigen", "Benachrichtigungen funktionieren",
     "So informiert dich Vantler über Übertragungen."},
    // fr
    {"Appareils récents", "Aucun appareil pour l’instant", "Envoyer des fichiers…", "Envoyer le presse-papiers",
     "Ouvrir la page de l’appareil", "Associer un nouvel appareil…", "Historique des transferts",
     "Rechercher une action…", "en ligne", "hors ligne", "Vantler Hub · {n} connectés", "Reçu de {name}",
     "Envoyé à {name}", "{n} fichiers · {size}", "Échec du transfert", "Presse-papiers de {name}",
     "Prêt à coller sur ce PC.", "Presse-papiers envoyé à {name}", "Impossible d’envoyer le presse-papiers",
     "Ouvrir", "Afficher dans le dossier", "Voir l’historique", "Les notifications fonctionnent",
     "Voici comment Vantler vous informe de vos transferts."},
    // ru
    {"Недавние устройства", "Устройств пока нет", "Отправить файлы…", "Отправить буфер обмена",
     "Открыть страницу устройства", "Подключить новое устройство…", "История передач", "Поиск действий…",
     "в сети", "не в сети", "Vantler Hub · подключено: {n}", "Получено от {name}", "Отправлено на {name}",
     "Файлов: {n} · {size}", "Не удалось передать", "Буфер обмена с {name}", "Можно вставить на этом ПК.",
     "Буфер обмена отправлен на {name}", "Не удалось отправить буфер обмена", "Открыть", "Показать в папке",
     "Открыть историю", "Уведомления работают", "Так Vantler сообщает о передачах."},
    // vi
    {"Thiết bị gần đây", "Chưa có thiết bị nào", "Gửi tệp…", "Gửi bộ nhớ tạm", "Mở trang thiết bị",
     "Ghép nối thiết bị mới…", "Lịch sử truyền", "Tìm thao tác…", "trực tuyến", "ngoại tuyến",
     "Vantler Hub · {n} đã kết nối", "Đã nhận từ {name}", "Đã gửi tới {name}", "{n} tệp · {size}",
     "Truyền thất bại", "Bộ nhớ tạm từ {name}", "Sẵn sàng để dán trên PC này.", "Đã gửi bộ nhớ tạm tới {name}",
     "Không gửi được bộ nhớ tạm", "Mở", "Hiện trong thư mục", "Xem lịch sử", "Thông báo đang hoạt động",
     "Vantler sẽ báo cho bạn về các lần truyền như thế này."},
    // id
    {"Perangkat terbaru", "Belum ada perangkat", "Kirim file…", "Kirim papan klip", "Buka halaman perangkat",
     "Pasangkan perangkat baru…", "Riwayat transfer", "Cari tindakan…", "daring", "luring",
     "Vantler Hub · {n} terhubung", "Diterima dari {name}", "Dikirim ke {name}", "{n} file · {size}",
     "Transfer gagal", "Papan klip dari {name}", "Siap ditempel di PC ini.", "Papan klip dikirim ke {name}",
     "Tidak dapat mengirim papan klip", "Buka", "Tampilkan di folder", "Lihat riwayat", "Notifikasi berfungsi",
     "Beginilah cara Vantler memberi tahu Anda tentang transfer."},
}};

}  // namespace

// Gives a language for any input, so callers need no error path. An exact code is tried before the
// looser reading as a tag, and English is the last resort. This is what lets ShellPrefs keep a
// language text it does not know.
UiLang resolve_ui_lang(std::string_view code) {
  if (auto lang = ui_lang_from_code(code)) return *lang;
  if (auto lang = ui_lang_from_tag(code)) return *lang;
  return kUiLangEnglish;
}

// The key must match exactly, letter case included. The language cannot fail here, since
// resolve_ui_lang falls back to English, so an empty result points to an unknown key or an empty
// table entry.
std::string_view localized_text(std::string_view code, std::string_view key) {
  const UiLang lang = resolve_ui_lang(code);
  const ShellText& tray = shell_text(lang);
  if (key == "open") return tray.open;
  if (key == "autostart") return tray.autostart;
  if (key == "quit") return tray.quit;
  // Starts at 3 to pass over the tray's keys answered above. For example, "nFiles" is at index 16,
  // so its text is in column 13, which in English is "{n} files · {size}".
  for (std::size_t i = 3; i < kShellTextKeys.size(); ++i)
    if (kShellTextKeys[i] == key) return kTexts[lang][i - 3];
  return {};
}

// Replaces each {name} by its value, one pair after another over the whole text. With n = "3" and
// size = "1 MB", "{n} files · {size}" becomes "3 files · {size}" after the first pair and "3 files
// · 1 MB" after the second. A placeholder without a pair stays in the text as it is, and a pair
// without a placeholder changes nothing.
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out(text);
  for (const auto& [name, value] : pairs) {
    // The braces make the search text at least two characters long even for an empty name, so each
    // match moves the search forward and the loop below ends.
    const std::string placeholder = "{" + std::string(name) + "}";
    std::string next;
    std::size_t from = 0;
    // The result is built in next while the search goes on in out, so a value that contains its
    // own placeholder is not expanded again and cannot make the loop run forever.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, from)) {
      next.append(out, from, at - from).append(value);
      // Continues behind the placeholder in the old text; the length of the value plays no part,
      // as out has not changed yet.
      from = at + placeholder.size();
    }
    // Copies what follows the last match, or the whole text when there was none.
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace vhb::shell
