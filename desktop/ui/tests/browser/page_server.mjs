// The UI's test server (ui_page_server) and Debian's Chromium, as the page
// tests and the UI benchmarks start them.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

// Starts the server; resolves once it listens, with the paths it was asked
// for collected in `requests`.
export async function startPageServer(serverPath) {
  const server = spawn(serverPath, [], { stdio: ["ignore", "pipe", "pipe"] });
  const requests = [];
  server.stderr.on("data", (d) => requests.push(...String(d).split("\n").filter(Boolean)));
  const port = await new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    server.on("exit", (code) => reject(new Error(`page server ended with ${code}`)));
  });
  return { server, requests, origin: `http://127.0.0.1:${port}` };
}

export const launchChromium = () =>
  chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
  });
