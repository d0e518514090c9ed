import type { Policy, SignedPolicy } from "../../types";
import { runtimeKey, type TFunc } from "../../i18n/translate";
import { formatSize } from "../../ui";

export type ClipCategory = "kr_rrn" | "card" | "kr_phone" | "email";
const CATEGORIES: readonly ClipCategory[] = ["kr_rrn", "card", "kr_phone", "email"];

const ALIASES: Record<string, ClipCategory> = {};
const alias = (category: ClipCategory, names: string) => names.split(" ").forEach((n) => (ALIASES[n] = category));
alias("kr_rrn", "rrn resident_registration_number 주민등록번호 주민번호");
alias(
  "card",
  "cards card_number card_numbers credit_card credit_cards debit_card payment_card kr_card pan 카드번호 카드 신용카드",
);
alias("kr_phone", "phone phone_number mobile kr_mobile 전화번호 휴대폰번호 휴대전화번호");
alias("email", "e_mail email_address 이메일");

// A clipboard rule's category, however the policy spelled it; null for a
// rule of the organisation's own.
export function clipCategory(rule: string): ClipCategory | null {
  const name = rule.trim().replace(/[- ]/g, "_").toLowerCase();
  if ((CATEGORIES as readonly string[]).includes(name)) return name as ClipCategory;
  return Object.prototype.hasOwnProperty.call(ALIASES, name) ? ALIASES[name] : null;
}

const capLabel = (t: TFunc, cap: string) => {
  const key = `cap.${cap}`;
  const label = t(runtimeKey(key));
  return label === key ? cap : label;
};
const extList = (exts: string[]) => exts.map((e) => `.${e}`).join(" ");

// The policy's rules as lines, in a fixed order; only those that restrict.
export function policyLines(t: TFunc, p: Policy): string[] {
  const lines: string[] = [];
  if (p.disabled_capabilities?.length) {
    lines.push(t("org.rule.disabled", { list: p.disabled_capabilities.map((c) => capLabel(t, c)).join(", ") }));
  }
  if (typeof p.max_file_bytes === "number" && p.max_file_bytes > 0) {
    lines.push(t("org.rule.maxFile", { size: formatSize(p.max_file_bytes) }));
  }
  if (p.blocked_extensions?.length) lines.push(t("org.rule.blockedExt", { list: extList(p.blocked_extensions) }));
  if (p.allowed_extensions?.length) lines.push(t("org.rule.allowedExt", { list: extList(p.allowed_extensions) }));
  if (p.clipboard_block?.length) {
    const labels = p.clipboard_block.map((rule) => {
      const category = clipCategory(rule);
      return t(category ? `org.clip.${category}` : "org.clip.custom");
    });
    lines.push(t("org.rule.clipboard", { list: labels.join(", ") }));
  }
  if (p.lan_only) lines.push(t("org.rule.lanOnly"));
  if (p.audit_required) lines.push(t("org.rule.audit"));
  if (p.allowed_fingerprints?.length) lines.push(t("org.rule.fingerprints", { n: p.allowed_fingerprints.length }));
  return lines;
}

// A policy file's text as the object to forward, or null when it is not a
// signed policy: not JSON, not an object (arrays included), or lacking the
// signature or the policy.
export function parseSignedPolicy(text: string): SignedPolicy | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  if (!("signature" in parsed) || !("policy" in parsed)) return null;
  return parsed as SignedPolicy;
}
