import type { MouseEvent } from "react";
import { inShell, shellBridge } from "../client";
import { useT } from "../i18n/i18n";
import { Icon } from "./icons";

export const MAKER_SITE = "https://maker.vhb.invalid/";

// Inside the shell the shell decides (it opens only its own short list of
// sites); in a browser a new tab without a referrer.
export function openSiteUrl(url: string): void {
  if (inShell) {
    shellBridge().invoke("open_site_url", { url }).catch(() => {});
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

export function onSiteLinkClick(e: MouseEvent<HTMLAnchorElement>): void {
  e.preventDefault();
  openSiteUrl(e.currentTarget.href);
}

export function PromoBar() {
  const t = useT();
  return (
    <a className="promo" href={MAKER_SITE} onClick={onSiteLinkClick}>
      <span>{t("promo.text")}</span>
      <span className="promo-host">{new URL(MAKER_SITE).host}<Icon name="external" size={14} /></span>
    </a>
  );
}
