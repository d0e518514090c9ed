import type { MouseEvent } from "react";
import { inShell, shellBridge } from "../client";
import { useT } from "../i18n/i18n";
import { Icon } from "./icons";

export const MAKER_SITE = "https://maker.vhb.invalid/";
// The product's own site: the privacy policy and terms live under it, per
// language ("{base}/{lang}/privacy/").
export const PRODUCT_SITE = "https://www.vhb.invalid";

// The maker's company details, shown on the About tab.
export const BUSINESS = {
  nameKo: "밴틀러허브 주식회사",
  nameEn: "Vantler Hub Co., Ltd.",
  representative: "Dana Seo",
  registration: "000-00-00000",
  mailOrder: "2026-Example-0000",
  addressKo: "서울특별시 예시구 샘플로 12, 3층",
  addressEn: "3F, 12 Sample-ro, Example-gu, Seoul, Republic of Korea",
  phone: "+82-2-0000-0000",
  email: "help@maker.vhb.invalid",
  lookup: "https://registry.vhb.invalid/lookup?no=0000000000",
} as const;

// Inside the shell the shell decides (it opens only its own short list of
// sites); in a browser a new tab without a referrer.
export function openSiteUrl(url: string): void {
  if (inShell) {
    shellBridge()
      .invoke("open_site_url", { url })
      .catch(() => {});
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
      <span className="promo-host">
        {new URL(MAKER_SITE).host}
        <Icon name="external" size={14} />
      </span>
    </a>
  );
}

// The public web map that "Open map" shows a found device on.
export const MAP_SITE = "https://map.vhb.invalid/";

// The map page centred on a point: the marker in the query, the view in the
// fragment, both to six decimals.
export function mapPageUrl(lat: number, lon: number, site = MAP_SITE): string {
  const la = lat.toFixed(6);
  const lo = lon.toFixed(6);
  const url = new URL(site);
  url.searchParams.set("mlat", la);
  url.searchParams.set("mlon", lo);
  url.hash = `map=17/${la}/${lo}`;
  return url.toString();
}
