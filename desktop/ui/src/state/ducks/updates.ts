import type { Thunk } from "../kit";
import { fail } from "./toasts";

// The shell's self-updater: restarting into a downloaded version, or the
// download page where the updater only tells. A failure is an error toast.

export const installUpdate = (): Thunk<Promise<void>> => async (dispatch, _getState, deps) => {
  try {
    await (await deps.update()).install();
  } catch (e) {
    dispatch(fail(e));
  }
};

// The page in the UI's language.
export const openDownloadPage =
  (lang: string): Thunk<Promise<void>> =>
  async (dispatch, _getState, deps) => {
    try {
      await (await deps.update()).openDownload(lang);
    } catch (e) {
      dispatch(fail(e));
    }
  };
