// A dialog whose code is a chunk of its own: its slot (show, close), the host that draws it once its
// chunk has loaded, and the preload that fetches the chunk ahead of its first use. The chunk's module
// exports the dialog as its default, drawn with the open request and the slot's close.
import { lazy, Suspense, type ComponentType } from "react";

import { dialogSlot, type DialogSlot } from "./slot";

export interface LazyDialogProps<R> {
  request: R & { id: number };
  close(): void;
}

interface LazyDialog<R> extends DialogSlot<R> {
  // Fetches the chunk; a failure is left for the next time the dialog is needed.
  preload(): void;
  // Mount once: draws the open request's dialog (nothing until its chunk has loaded).
  Host: ComponentType;
}

export function lazyDialog<R extends { closed?(): void }>(
  load: () => Promise<{ default: ComponentType<LazyDialogProps<R>> }>,
): LazyDialog<R> {
  const slot = dialogSlot<R>();
  const close = () => slot.close();
  // A chunk that failed to load is asked for again the next time the dialog opens.
  const fresh = () =>
    lazy(() =>
      load().catch((e: unknown) => {
        Dialog = fresh();
        throw e;
      }),
    );
  let Dialog = fresh();
  function Host() {
    const request = slot.useCurrent();
    if (!request) return null;
    return (
      <Suspense fallback={null}>
        <Dialog key={request.id} request={request} close={close} />
      </Suspense>
    );
  }
  return { ...slot, preload: () => void load().catch(() => undefined), Host };
}
