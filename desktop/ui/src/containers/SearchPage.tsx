import { useEffect } from "react";
import { SearchPage } from "../components/tools";
import { selectNode } from "../state/ducks/node";
import {
  fetchShared,
  loadSearchFolders,
  revealPath,
  searchFiles,
  searchReset,
  selectSearch,
} from "../state/ducks/search";
import { useDispatch, useSelector } from "../state/store";
import { useToastFn } from "./toast";

// Searching the devices' files; what was found is forgotten with the page.
export function SearchPageContainer() {
  const dispatch = useDispatch();
  const state = useSelector(selectNode)!;
  const { results, shown, searching, folders } = useSelector(selectSearch);
  const toast = useToastFn();
  useEffect(() => {
    void dispatch(loadSearchFolders());
    return () => dispatch(searchReset());
  }, [dispatch]);
  return (
    <SearchPage
      state={state}
      results={results}
      shown={shown}
      searching={searching}
      folders={folders}
      toast={toast}
      onSearch={(query: string) => void dispatch(searchFiles(query))}
      onReveal={(path: string) => dispatch(revealPath(path))}
      onFetch={(device: string, path: string[]) => dispatch(fetchShared(device, path))}
    />
  );
}
