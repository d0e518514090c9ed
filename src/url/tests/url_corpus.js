// The URL class of node on a generated corpus of link-like strings: one JSON
// line per string, [input, href] or [input, null] when it does not parse.
"use strict";

let seed = Number(process.argv[2] || 1);
function random() {
  // A small deterministic generator, so that a failure can be replayed.
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const schemes = ["http", "https", "HTTP", "HtTpS", "ftp", "ws", "file", "mailto", "javascript", "web+x", "h", ""];
const separators = ["://", ":", ":/", ":///", ":\\\\", ":/\\", "://\\"];
const userinfos = ["", "", "", "u@", "u:p@", ":p@", "@", "a@b@"];
// Right-to-left labels are left out: node lets through some that the bidi rule
// of international domain names refuses (the link check's own table has them).
const hosts = [
  "example.com", "EXAMPLE.com", "example.com.", "a..b", "ex%41mple.com", "exa%25mple.com", "exa mple.com",
  "127.0.0.1", "0x7f.1", "0177.0.0.1", "2130706433", "192.168.257", "1.2.3.4.", "256.0.0.1", "1.2.3.4.5",
  "4294967295", "4294967296", "0x", "example.0x", "09.1", "1.2.3.09", "0x100000000", "1.0x",
  "[::1]", "[0:0:0:0:0:0:0:1]", "[2001:DB8:0:0:1:0:0:1]", "[::ffff:192.168.0.1]", "[1:0::]", "[::1", "[::1::2]",
  "[1:2:3:4:5:6:7:8:9]", "[::1.2.3]", "[::1.2.3.04]", "[:1]", "[1::2:3:4:5:6:7:8]", "[]",
  "b\u00fccher.example", "\u4f8b\u3048\u3002\u30c6\u30b9\u30c8", "fa\u00df.de", "xn--bcher-kva.example", "xn--a",
  "%C2%AD", "a\u200db", "%ff", "a^b", "a<b", "a|b", "a%2fb", "a\u00adb", "A\u0308.com", "",
  "localhost", "_under_.example", "-lead.example", "x".repeat(70) + ".example",
];
const ports = ["", "", "", ":", ":80", ":443", ":0", ":8080", ":65535", ":65536", ":99999", ":8a", ":00080"];
const paths = [
  "", "/", "/a/b", "/a/./b/../c", "/a/%2e%2E/b", "/../../x", "\\a\\b", "/.", "/..", "/a/.%2e", "/caf\u00e9",
  "/\"<>`{}^|", "/%7e%zz", "//double", "/C|/x", "/a b", "/%00", "/\u0000", "/\u007f", "/\u00a0",
];
const queries = ["", "", "?", "?a=1&b=2", "?'\"<>", "?\u00e9", "?#", "?a b"];
const fragments = ["", "", "#", "#f", "#a\"`<>", "#\u00e9", "# x"];
const wrappers = [(s) => s, (s) => s, (s) => s, (s) => "  " + s + " ", (s) => "\t" + s, (s) => s + "\n"];

const out = [];
const count = Number(process.argv[3] || 3000);
for (let i = 0; i < count; ++i) {
  const s = pick(wrappers)(pick(schemes) + pick(separators) + pick(userinfos) + pick(hosts) + pick(ports) +
                           pick(paths) + pick(queries) + pick(fragments));
  let href = null;
  try {
    href = new URL(s).href;
  } catch (e) {
    href = null;
  }
  out.push(JSON.stringify([s, href]));
}
process.stdout.write(out.join("\n") + "\n");
