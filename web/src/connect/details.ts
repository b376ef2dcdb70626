// Loading the saved details of an edited server (FTP, WebDAV, S3). While they load the form waits; when
// they cannot be loaded the form is in recovery: it behaves as for a new server and shows the failure.
import { useEffect, useRef, useState } from "react";

import type { SavedServer } from "../servers/targets";
import { checkObject } from "../ipc/checks";

interface SavedDetails {
  loading: boolean;
  recovery: boolean;
}

export function useSavedDetails<D>(
  entry: SavedServer | null,
  load: (target: string) => Promise<D>,
  then: { loaded(details: D): void; failed(error: unknown): void },
): SavedDetails {
  const [state, setState] = useState<SavedDetails>({ loading: entry !== null, recovery: false });
  const handlers = useRef(then);
  handlers.current = then;
  const loader = useRef(load);
  const target = entry?.target ?? null;
  useEffect(() => {
    if (target === null) return;
    let live = true;
    loader
      .current(target)
      .then((d) => checkObject(d) as D)
      .then(
        (details) => {
          if (!live) return;
          handlers.current.loaded(details);
          setState({ loading: false, recovery: false });
        },
        (error: unknown) => {
          if (!live) return;
          setState({ loading: false, recovery: true });
          handlers.current.failed(error);
        },
      );
    return () => {
      live = false;
    };
  }, [target]);
  return state;
}
