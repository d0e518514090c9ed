import type { Client, Handler, ShellBridge, Unsubscribe } from "./api";
import type * as T from "../types";
import { rpcEnvelope } from "./envelope";
import { newUuid } from "./uuid";

export { rpcEnvelope };

export function fileFilters(filters?: T.FileFilter[]): T.FileFilter[] | undefined {
  if (!filters || filters.length === 0) return undefined;
  return [...filters, { name: "*", extensions: ["*"] }];
}

export function createShellClient(shell: ShellBridge): Client {
  const rpc = <R>(method: string, params?: Record<string, unknown>) =>
    shell.invoke("rpc", rpcEnvelope(method, params)) as Promise<R>;
  const cmd = <R>(name: string, args?: Record<string, unknown>) => shell.invoke(name, args ?? {}) as Promise<R>;
  const on =
    <P>(event: string) =>
    (handler: Handler<P>): Promise<Unsubscribe> =>
      shell.listen(event, (payload) => handler(payload as P));
  const nothing = () => undefined;
  // Device to the transfer id of this page's latest send to it.
  const pendingSends = new Map<string, string>();

  return {
    getState: () => rpc("get_state"),
    createPairingOffer: () => rpc("create_pairing_offer"),
    pairWith: (uri) => rpc("pair_with", { uri }).then(nothing),
    respondPairing: (id, accept) => rpc("respond_pairing", { id, accept }).then(nothing),
    sendFiles: async (device, paths, transferId) => {
      const transfer_id = transferId ?? newUuid();
      pendingSends.set(device, transfer_id);
      try {
        await rpc("send_files", { device, paths, transfer_id });
      } finally {
        if (pendingSends.get(device) === transfer_id) pendingSends.delete(device);
      }
    },
    cancelSend: async (device) => {
      const transfer_id = pendingSends.get(device);
      if (transfer_id === undefined) return false;
      return rpc<boolean>("cancel_transfer", { transfer_id });
    },
    cancelTransfer: (transfer_id) => rpc<boolean>("cancel_transfer", { transfer_id }),
    createShareLink: (path, minutes) => rpc("create_share_link", { path, minutes }),
    cancelShareLink: (id) => rpc("cancel_share_link", { id }),
    sendClipboard: (device, text) => rpc("send_clipboard", { device, text }),
    sendUrl: (device, url) => rpc("send_url", { device, url }),
    sendContinue: (device, { url = null, pdf = null, page = null }) => rpc("send_continue", { device, url, pdf, page }),
    dropText: (device, text) => rpc("drop_text", { device, text }),
    dropFiles: (device, paths) => rpc("drop_files", { device, paths }).then(nothing),
    myDrop: () => rpc("my_drop"),
    removeDropItem: (id) => rpc("remove_drop_item", { id }),
    openPath: (path) => rpc("open_path", { path }),
    setGrant: (device, cap, grant) => rpc("set_grant", { device, cap, grant }),
    rename: (device, name) => rpc("rename_device", { device, name }),
    setBlocked: (device, blocked) => rpc("set_blocked", { device, blocked }),
    revoke: (device) => rpc("revoke", { device }),
    renameSelf: (name) => rpc("rename_self", { name }),
    listPrinters: (device, doc) => rpc("list_printers", { device, doc }),
    printFile: (device, path, options) => rpc("print_file", { device, path, options }),
    respondConsent: (id, accept) => rpc("respond_consent", { id, accept }).then(nothing),
    disconnect: (device) => rpc("disconnect", { device }).then(nothing),
    sharedFolders: () => rpc("shared_folders"),
    setSharedFolders: (folders) => rpc("set_shared_folders", { folders }),
    browse: (device, path) => rpc("browse", { device, path }),
    fetchShared: (device, path) => rpc("fetch_shared", { device, path }),
    cameraStart: (device) => rpc("camera_start", { device }),
    cameraStop: (session) => rpc("camera_stop", { session }).then(nothing),
    cameraWebcamUrl: (session) => rpc("camera_webcam_url", { session }),
    localCerts: () => rpc("local_certs"),
    sendCert: (device, cert) => rpc("send_cert", { device, cert }),
    backup: (device, folder) => rpc("backup", { device, folder }),
    findDevice: (device, { ring, locate, message }) => rpc("find_device", { device, ring, locate, message }),
    syncFolders: () => rpc("sync_folders"),
    setSyncFolders: (folders) => rpc("set_sync_folders", { folders }),
    syncNow: (device, folder) => rpc("sync_now", { device, folder }),
    search: (query, limit = null) => rpc("search", { query, limit }),
    snippets: () => rpc("snippets"),
    saveSnippet: (id, title, text) => rpc("save_snippet", { id, title, text }),
    deleteSnippet: (id) => rpc("delete_snippet", { id }),
    syncSnippets: (device) => rpc("sync_snippets", { device }),
    clipboardHistory: () => rpc("clipboard_history"),
    setClipboardHistory: (enabled) => rpc("set_clipboard_history", { enabled }),
    replyNotification: (device, key, text) => rpc("reply_notification", { device, key, text }).then(nothing),
    dismissNotification: (device, key) => rpc("dismiss_notification", { device, key }),
    documentPreview: (path) => rpc("document_preview", { path }),
    lockDevice: (device) => rpc("lock_device", { device }),
    presenceLock: () => rpc("presence_lock"),
    setPresenceLock: (device, grace_secs) => rpc("set_presence_lock", { device, grace_secs }),
    joinWifi: (params) => rpc("join_wifi", { ...params }),
    policy: () => rpc("policy"),
    teamEnroll: (organization, admin_key) => rpc("team_enroll", { organization, admin_key }),
    teamApply: (signed) => rpc("team_apply", { signed }),
    teamLeave: () => rpc("team_leave").then(nothing),
    auditRecent: (limit) => rpc("audit_recent", { limit }),
    auditVerify: () => rpc("audit_verify"),
    setAudit: (enabled) => rpc("set_audit", { enabled }),
    takePendingSend: () => cmd("take_pending_send"),
    desktopInfo: () => cmd("desktop_info"),
    networkHint: () => cmd("network_hint"),
    openNetworkSettings: (firewall) => cmd("open_network_settings", { firewall: firewall === true }),
    revealPath: (path) => cmd("reveal_path", { path }),
    edgeStatus: () => cmd("edge_status"),
    edgeStart: (device, side) => cmd("edge_start", { device, side }),
    edgeStop: () => cmd("edge_stop"),
    aiCatalog: () => cmd("ai_catalog"),
    aiConfigure: (provider, { key = null, model = null, base = null }) =>
      cmd("ai_configure", { provider, key, model, base }),
    aiModels: (provider) => cmd("ai_models", { provider }),
    aiChat: (id, provider, messages, system) => cmd("ai_chat", { id, provider, messages, system }),
    aiCancel: (id) => cmd("ai_cancel", { id }),
    aiOpenWeb: (id) => cmd("ai_open_web", { id }),
    aiOpenBrowser: (url) => cmd("ai_open_browser", { url }),
    pickFiles: async (filters) => {
      const picked = await shell.open({
        multiple: true,
        directory: false,
        ...(fileFilters(filters) ? { filters: fileFilters(filters) } : {}),
      });
      if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string");
      return typeof picked === "string" ? [picked] : [];
    },
    pickFolder: async () => {
      const picked = await shell.open({ multiple: false, directory: true });
      return typeof picked === "string" ? picked : null;
    },

    onEvent: on<T.NodeEvent>("node-event"),
    onPairingRequest: on<T.PairingRequest>("pairing-request"),
    onPairingResolved: on<T.PromptResolved>("pairing-resolved"),
    onConsentRequest: on<T.ConsentRequest>("consent-request"),
    onConsentResolved: on<T.PromptResolved>("consent-resolved"),
    onCameraFrame: on<T.CameraFrame>("camera-frame"),
    onSessionEnded: on<T.SessionEnded>("session-ended"),
    onBackendChanged: (handler) => shell.listen("backend-changed", () => handler()),
    onSendRequest: on<T.SendRequest>("send-request"),
    onEdgeState: on<T.EdgeStatus>("edge-state"),
    onAiDelta: on<T.AiDelta>("ai-delta"),
    onAiDone: on<T.AiDone>("ai-done"),
    onDragDrop: on<T.DragDropEvent>("drag-drop"),
  };
}
