import { useCallback, useEffect, useMemo } from "react";
import { AiPage } from "../components/tools";
import {
  aiCalls,
  aiReset,
  askAi,
  loadAiCatalog,
  selectAiCatalog,
  selectAiTurns,
  stopAi,
  watchAi,
} from "../state/ducks/ai";
import { useDispatch, useSelector } from "../state/store";
import type { Attachment } from "../types";
import { useToastFn } from "./toast";

// The AI assistant: the replies stream in while the page is open, and the
// conversation goes with the page.
export function AiPageContainer() {
  const dispatch = useDispatch();
  const catalog = useSelector(selectAiCatalog);
  const turns = useSelector(selectAiTurns);
  const toast = useToastFn();
  const calls = useMemo(() => aiCalls(dispatch), [dispatch]);
  const reload = useCallback(() => dispatch(loadAiCatalog()), [dispatch]);
  useEffect(() => void reload(), [reload]);
  useEffect(() => {
    const end = dispatch(watchAi());
    return () => {
      end();
      dispatch(aiReset());
    };
  }, [dispatch]);
  const providers = catalog?.providers;
  const onAsk = useCallback(
    (prompt: string, attachments: Attachment[], chosen: string[]) =>
      void dispatch(askAi(prompt, attachments, chosen, providers ?? [])),
    [dispatch, providers],
  );
  return (
    <AiPage
      catalog={catalog}
      toast={toast}
      calls={calls}
      reload={reload}
      turns={turns}
      onAsk={onAsk}
      onStop={() => void dispatch(stopAi())}
      onNew={() => dispatch(aiReset())}
    />
  );
}
