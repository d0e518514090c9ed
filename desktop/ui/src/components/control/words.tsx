import type { ReactNode } from "react";

// A heading or lead that breaks between words only: Korean otherwise wraps
// inside a word, leaving a lone syllable on the next line.
export function Words({ children }: { children: ReactNode }) {
  return <span className="words">{children}</span>;
}
