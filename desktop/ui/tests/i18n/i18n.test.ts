import { describe, expect, it, vi } from "vitest";
import { detectSystemLang, langFromTag, readLangPref } from "../../src/i18n/languages";
import { fill, isLoaded, loadDict, translator } from "../../src/i18n/translate";

describe("language tags", () => {
  it.each([
    [["zh-Hant-HK"], "zh-TW"],
    [["zh"], "zh-CN"],
    [["zh-TW"], "zh-TW"],
    [["zh_mo"], "zh-TW"],
    [["zh-SG"], "zh-CN"],
    [["pt-PT"], "pt-BR"],
    [["in"], "id"],
    [["en_GB"], "en"],
    [["nl", "de-AT"], "de"],
    [["nl"], "en"],
    [[], "en"],
    [["KO-kr"], "ko"],
    [["xx", "ja-JP"], "ja"],
  ])("%j gives %s", (tags, lang) => expect(detectSystemLang(tags)).toBe(lang));

  it("a tag that maps to nothing gives nothing", () => expect(langFromTag("tlh")).toBeNull());

  it.each([
    [null, "system"],
    ["system", "system"],
    ["de", "de"],
    ["zh-TW", "zh-TW"],
    ["EN", "system"],
    ["zh-tw", "system"],
    ["", "system"],
  ])("stored %j reads as %s", (stored, pref) => {
    if (stored !== null) localStorage.setItem("vhb.lang", stored);
    expect(readLangPref()).toBe(pref);
  });

  it("storage that fails reads as system", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readLangPref()).toBe("system");
  });
});

describe("t", () => {
  it("fills placeholders, every occurrence", () => {
    expect(translator("en")("time.min", { n: 5 })).toBe("5 min ago");
    expect(translator("ko")("time.min", { n: 5 })).toBe("5분 전");
    expect(fill("{n} and {n}", { n: 2 })).toBe("2 and 2");
  });

  it("fills each placeholder once: values are not read as placeholders", () => {
    expect(fill("{name} sent {url}", { name: "{url} phone", url: "https://x.example" })).toBe(
      "{url} phone sent https://x.example",
    );
  });

  it("leaves a placeholder without a value as written", () => expect(fill("{a}{b}", { a: 1 })).toBe("1{b}"));

  it("falls back to English, then to the key", () => {
    expect(translator("ja")("ui.cancel")).toBe("Cancel");
    // @ts-expect-error: a key the English dictionary lacks fails the type check.
    expect(translator("ko")("no.such.key")).toBe("no.such.key");
  });

  it("loads a language once and keeps English when the load fails", async () => {
    const broken = vi.fn(() => Promise.reject(new Error("offline")));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await loadDict("fr", { fr: broken });
    expect(isLoaded("fr")).toBe(false);
    expect(translator("fr")("ui.close")).toBe("Close");
    await loadDict("fr");
    expect(translator("fr")("ui.close")).toBe("Fermer");
  });
});
