import type { ReactNode } from "react";

// A settings card's title and the hint under it; the id lets the card name
// itself by its title.
export function CardHead({ id, title, hint }: { id?: string; title: ReactNode; hint?: ReactNode }) {
  return (
    <div className="card-head">
      <h2 className="section-title" id={id}>
        {title}
      </h2>
      {hint && <p className="muted">{hint}</p>}
    </div>
  );
}
