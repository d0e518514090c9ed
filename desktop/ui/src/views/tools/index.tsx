// Search, snippets, phone notifications, share links, AI assistant and
// screen crossing.
export { localPath, remotePath, SearchPage } from "./SearchPage";
export { SnippetEditor, SnippetsPage, visibleSnippets } from "./SnippetsPage";
export { ClipboardHistoryCard, thumbnailOf } from "./ClipboardHistoryCard";
export { canReply, guidePhones, NotificationsPage } from "./NotificationsPage";
export { linkState, LinksPage, sentPercent } from "./LinksPage";
export { AiPage, AiWebTab } from "./AiPage";
export { AiChat } from "./AiChat";
export { AiManageDialog, AiProviderForm, providerPill } from "./AiManage";
export * as aiLogic from "./ai-logic";
export { edgeCandidates, EdgePage, storedSide } from "./EdgePage";
