import { useCallback, useEffect, useMemo } from "react";
import { AiPage } from "../components/tools";
import { aiCalls, loadAiCatalog, selectAiCatalog } from "../state/ducks/ai";
import { useDispatch, useSelector } from "../state/store";
import { useToastFn } from "./tools-bind";

// The AI assistant.
export function AiPageContainer() {
  const dispatch = useDispatch();
  const catalog = useSelector(selectAiCatalog);
  const toast = useToastFn();
  const calls = useMemo(() => aiCalls(dispatch), [dispatch]);
  const reload = useCallback(() => dispatch(loadAiCatalog()), [dispatch]);
  useEffect(() => void reload(), [reload]);
  return <AiPage catalog={catalog} toast={toast} calls={calls} reload={reload} />;
}
