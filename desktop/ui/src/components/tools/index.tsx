// Search, snippets, phone notifications, share links, AI assistant and
// screen crossing, each taking what it shows and does as props.
export { localPath, remotePath, SearchPage } from "./SearchPage";
export { SnippetEditor, SnippetsPage, visibleSnippets, type SnippetsProps } from "./SnippetsPage";
export { ClipboardHistoryCard, thumbnailOf } from "./ClipboardHistoryCard";
export { canReply, guidePhones, NotificationsPage } from "./NotificationsPage";
export { isOpen, linkState, LinksPage, sentPercent, type CreatedLink, type LinkState } from "./LinksPage";
export { AiPage, AiWebTab } from "./AiPage";
export { AiChat } from "./AiChat";
export { AiManageDialog, AiProviderForm, providerPill } from "./AiManage";
export * as aiLogic from "./ai-logic";
export { edgeCandidates, EdgePage } from "./EdgePage";
