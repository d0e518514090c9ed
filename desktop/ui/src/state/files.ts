import { nodeCall } from "./call";

// Files between devices: the folders shared and synced with them, browsing
// and fetching a device's shared files, a sync or a backup now, search over
// the devices' shares, certificates to move, a phone's camera, previews and
// folders on this device.
export const files = {
  sharedFolders: nodeCall("sharedFolders"),
  setSharedFolders: nodeCall("setSharedFolders"),
  syncFolders: nodeCall("syncFolders"),
  setSyncFolders: nodeCall("setSyncFolders"),
  syncNow: nodeCall("syncNow"),
  browse: nodeCall("browse"),
  fetchShared: nodeCall("fetchShared"),
  search: nodeCall("search"),
  backup: nodeCall("backup"),
  localCerts: nodeCall("localCerts"),
  sendCert: nodeCall("sendCert"),
  cameraStart: nodeCall("cameraStart"),
  cameraStop: nodeCall("cameraStop"),
  cameraWebcamUrl: nodeCall("cameraWebcamUrl"),
  onCameraFrame: nodeCall("onCameraFrame"),
  onSessionEnded: nodeCall("onSessionEnded"),
  documentPreview: nodeCall("documentPreview"),
  pickFolder: nodeCall("pickFolder"),
  revealPath: nodeCall("revealPath"),
};
