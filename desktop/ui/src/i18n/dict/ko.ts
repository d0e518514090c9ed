// Korean: the base language, declared by the page.
import { texts as palette } from "../areas/palette/ko";
import { texts as pairing } from "../areas/pairing/ko";
import { texts as device } from "../areas/device/ko";
import { texts as control } from "../areas/control/ko";
import { texts as files } from "../areas/files/ko";
import { texts as history } from "../areas/history/ko";
import { texts as settings } from "../areas/settings/ko";
import { texts as pages } from "../areas/pages/ko";
import { texts as failure } from "../areas/failure/ko";

export const ko: Record<string, string> = {
  "app.name": "Vantler",
  "demo.banner": "데모 데이터 — 브라우저 UI 미리보기입니다. 실제 연결은 데스크톱 앱에서만 동작합니다.",
  "promo.text": "Vantler를 만든 팀의 다른 앱과 게임도 만나 보세요",

  "nav.devices": "내 기기",
  "nav.addDevice": "기기 추가",
  "nav.myDrop": "Ra Ruda",
  "nav.activity": "활동",
  "nav.settings": "설정",
  "nav.tools": "도구",
  "nav.search": "검색",
  "nav.notifications": "휴대폰 알림",
  "nav.snippets": "스니펫과 클립보드",
  "nav.sync": "폴더 동기화",
  "nav.links": "링크로 보내기",
  "nav.edge": "화면 넘기기",
  "nav.ai": "AI 도우미",
  "nav.history": "기록",
  "nav.quickActions": "빠른 실행",

  "state.CONNECTED": "연결됨",
  "state.CONNECTING": "연결 중",
  "state.AUTHENTICATING": "인증 중",
  "state.RECONNECTING": "다시 연결 중",
  "state.DISCONNECTED": "오프라인",
  "state.BLOCKED": "차단됨",
  "state.DISCOVERING": "찾는 중",
  "state.PAIRING": "페어링 중",

  "welcome.title": "Vantler에 오신 것을 환영합니다",
  "welcome.body":
    "휴대폰을 연결하세요. 계정도 비밀번호도 필요 없습니다.\nQR 코드를 스캔하고 두 화면에 같은 숫자가 보이는지 확인하세요.",
  "welcome.cta": "QR 코드 보기",
  "welcome.step1": "휴대폰에서 Vantler 열기",
  "welcome.step2": "QR 코드 스캔하기",
  "welcome.step3": "6자리 숫자를 확인하고 승인하기",

  "time.never": "없음",
  "time.now": "방금",
  "time.min": "{n}분 전",
  "time.hour": "{n}시간 전",
  "time.day": "{n}일 전",
  "ui.cancel": "취소",
  "ui.close": "닫기",
  "ui.copy": "복사",
  "ui.copied": "복사됨",
  "ui.loading": "불러오는 중…",
  "ui.skip": "본문으로 건너뛰기",
  "theme.system": "시스템 설정",
  "theme.light": "라이트",
  "theme.dark": "다크",
  "settings.theme": "테마",
  "settings.language": "언어",
  "settings.langSystem": "시스템 기본값 ({name})",

  "act.url": "{from}에서 받은 링크: {url}",
  "act.clip": "{from}에서 받은 클립보드({kind})",
  "act.drop": "{from}에서 Ra Ruda에 {n}개 항목",
  "act.continue": "{from}에서 이어서 하기",
  "act.paired": "{name}와(과) 페어링했습니다",
  "act.recv": "{from}에서 파일 {n}개를 받았습니다",
  "act.notify": "{from}의 알림: {app} {title}",
  "act.served": "{from}이(가) {path} 파일을 내려받았습니다",
  "act.cert": "{from}에서 받은 공동인증서를 설치했습니다: {subject} ({ca})",
  "act.backup": "{from}의 사진 백업: 새 사진 {saved}장, 이미 있던 사진 {skipped}장",
  "act.find": "{from}이(가) 이 PC를 찾았습니다",
  "act.sync": "{from}와(과) “{folder}” 동기화: 보냄 {sent}, 받음 {received}, 충돌 {conflicts}건",
  "act.syncIn": "{from}이(가) “{folder}”를 동기화했습니다: 보냄 {sent}, 받음 {received}, 충돌 {conflicts}건",
  "act.snippets": "{from}와(과) 스니펫 {n}개를 동기화했습니다",
  "act.locked": "화면을 잠갔습니다 ({reason})",
  "act.lockedBy": "{from}이(가) 이 PC를 잠갔습니다",
  "act.searched": "{from}이(가) 공유 폴더를 검색했습니다 (결과 {n}개)",
  "act.refused": "{from}에서 “{feature}” 기능을 요청했지만 이 PC에서 하지 않았습니다",

  "edge.ended": "화면 넘기기가 끝났습니다.",
  "cert.received": "공동인증서를 받았습니다: {subject} ({ca})",
  "cert.receivedAlready": "이미 설치된 공동인증서입니다: {subject} ({ca})",
  "sync.conflictsToast": "“{folder}” 동기화 중 충돌 {n}건 — 두 버전을 모두 보관했습니다",
  "confirm.paired": "{name} 연결 완료",
  // Texts of the interface's list that no view shows.
  "pair.orLink": "또는 링크를 복사해 다른 기기에서 여세요",
  "device.advanced": "고급",
  "device.soon": "곧 제공",
  "adv.notification": "이 기기의 알림을 보고 답장하기",
  "adv.remote_input": "이 기기의 포인터와 키보드 조작하기",
  "adv.camera": "이 기기의 카메라 사용하기",
  "adv.file_browser": "이 기기의 공유 폴더 둘러보기",
  "settings.quick": "빠른 실행",
  "edge.hint": "연결할 PC와 그쪽으로 이어지는 화면 가장자리를 고르세요",
  "hist.duration": "소요 시간",

  ...palette,
  ...pairing,
  ...device,
  ...control,
  ...files,
  ...history,
  ...settings,
  ...pages,
  ...failure,
};
