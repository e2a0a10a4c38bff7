// The test extension: connects to the helper at start and answers its two actions at once.
// Shared by the Chromium (Manifest V3 service worker) and Firefox (Manifest V2 background) builds.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = "com.tarnwell.nbinsessionhelper";
const TAB_URL_HEADER = "2;2|4,";

// The helper splits on these characters, so the URL carries them as placeholders.
function encodeDelimiters(url) {
  return url
    .replaceAll(",", "#NB_DELIMITER_C#")
    .replaceAll("|", "#NB_DELIMITER_P#")
    .replaceAll(";", "#NB_DELIMITER_S#");
}

async function activeTabUrl() {
  let tabs = await api.tabs.query({ active: true, lastFocusedWindow: true });
  if (tabs.length === 0) {
    tabs = await api.tabs.query({ active: true });
  }
  return tabs.length > 0 ? tabs[0].url ?? "" : "";
}

const port = api.runtime.connectNative(HOST_NAME);

port.onMessage.addListener(async (message) => {
  if (message.action === "send-fg-url") {
    port.postMessage(TAB_URL_HEADER + encodeDelimiters(await activeTabUrl()));
  } else if (message.action === "send-webapp") {
    port.postMessage({
      request: message.text,
      configTimestamp: message.config.configTimestamp,
      blacklist: message.config.blackWhitelists.blacklist,
      webapps: [],
    });
  }
});

port.onDisconnect.addListener(() => {
  const error = api.runtime.lastError;
  console.log("nimbrel-e2e: native port closed" + (error ? ": " + error.message : ""));
});

console.log("nimbrel-e2e: connected to " + HOST_NAME);
