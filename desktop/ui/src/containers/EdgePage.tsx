import { useState } from "react";
import { EdgePage } from "../components/tools";
import { selectEdge, startEdge, stopEdge, storedSide } from "../state/ducks/edge";
import { selectNode } from "../state/ducks/node";
import { useDispatch, useSelector } from "../state/store";
import type { EdgeSide } from "../types";
import { useToastFn } from "./toast";

// Screen crossing.
export function EdgePageContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode)!;
  const edge = useSelector(selectEdge);
  const toast = useToastFn();
  const [initialSide] = useState(storedSide);
  return (
    <EdgePage
      state={state}
      edge={edge}
      initialSide={initialSide}
      toast={toast}
      onStart={(partner: string, side: EdgeSide) => dispatch(startEdge(partner, side))}
      onStop={() => dispatch(stopEdge())}
    />
  );
}
