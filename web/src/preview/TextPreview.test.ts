// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { dropEditRecord } from "./edits";
import type { TextContent } from "./load";
import { TextPreview } from "./TextPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PATH = "local:///t/notes.txt";
const hosts: { root: ReturnType<typeof createRoot>; host: HTMLElement }[] = [];
afterEach(() => {
  for (const { root, host } of hosts.splice(0)) {
    act(() => root.unmount());
    host.remove();
  }
  dropEditRecord(PATH);
});

const version = (text: string, revision: string): TextContent => ({ text, truncated: false, revision });

// Draws the preview of one version, and again of another in the same place, as a host does that hands
// over the new version without drawing its loading state in between.
function drawn(first: TextContent) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  hosts.push({ root, host });
  const show = (content: TextContent) =>
    act(() =>
      root.render(
        createElement(
          MantineProvider,
          null,
          createElement(TextPreview, { path: PATH, content, code: false, editable: true, reload: () => undefined }),
        ),
      ),
    );
  show(first);
  return { host, show };
}

function button(host: HTMLElement, label: string): HTMLButtonElement {
  const b = [...host.querySelectorAll("button")].find((x) => x.textContent === label);
  if (!b) throw new Error(`no ${label} button`);
  return b;
}

function type(area: HTMLTextAreaElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    set.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const area = (host: HTMLElement) => host.querySelector<HTMLTextAreaElement>('textarea[aria-label="File text"]')!;
const status = (host: HTMLElement) => host.querySelector('[data-testid="preview-editor-status"]')?.textContent ?? null;
const conflict = (host: HTMLElement) => host.querySelector('[data-testid="preview-conflict"]') !== null;

describe("a new version of the file under the open editor", () => {
  it.each([
    // edits typed, version on disk, editor text, conflict shown, status
    { edits: "mine\n", next: version("theirs\n", "r2"), text: "mine\n", conflict: true, status: "Edited" },
    { edits: null, next: version("theirs\n", "r2"), text: "theirs\n", conflict: false, status: "Editing" },
    // The same version read again leaves the session as it was.
    { edits: "mine\n", next: version("first\n", "r1"), text: "mine\n", conflict: false, status: "Edited" },
  ])("edits $edits, then $next.revision on disk", ({ edits, next, text, conflict: shown, status: after }) => {
    const { host, show } = drawn(version("first\n", "r1"));
    act(() => button(host, "Edit").click());
    expect(status(host)).toBe("Editing");
    if (edits !== null) type(area(host), edits);
    show(next);
    expect(area(host).value).toBe(text);
    expect(conflict(host)).toBe(shown);
    expect(status(host)).toBe(after);
  });
});
