import { afterEach, describe, expect, it } from "vitest";

import { checkPrompt, initialSelection } from "./prompt";
import { closeMenu, confirm, dialogState, finishConfirm, finishPrompt, prompt, showMenu } from "./store";

const noSlash = (text: string) => (text.includes("/") ? "A name cannot contain “/”" : null);

describe("checkPrompt", () => {
  it.each([
    ["", undefined, null, false],
    ["   ", noSlash, null, false],
    ["notes.txt", undefined, null, true],
    ["  notes.txt  ", noSlash, null, true],
    ["a/b", noSlash, "A name cannot contain “/”", false],
    [" a/b ", noSlash, "A name cannot contain “/”", false],
  ] as const)("%j", (text, validate, message, canSubmit) => {
    expect(checkPrompt(text, validate)).toEqual({ message, canSubmit });
  });

  it("validates the trimmed text", () => {
    const seen: string[] = [];
    checkPrompt("  x  ", (t) => (seen.push(t), null));
    expect(seen).toEqual(["x"]);
  });
});

describe("initialSelection", () => {
  it.each([
    ["archive.tar.gz", true, [0, 7]],
    ["archive.tar.gz", false, [0, 14]],
    [".bashrc", true, [0, 7]],
    [".config.old", true, [0, 7]],
    ["README", true, [0, 6]],
    ["", true, [0, 0]],
  ] as const)("%s (stem %s)", (text, stem, range) => {
    expect(initialSelection(text, stem)).toEqual(range);
  });
});

describe("dialog requests", () => {
  afterEach(() => {
    const s = dialogState();
    if (s.prompt) finishPrompt(s.prompt.id, null);
    if (s.confirm) finishConfirm(s.confirm.id, false);
    closeMenu();
  });

  it("resolves a prompt with the submitted text after closing it", async () => {
    const submitted: string[] = [];
    const answer = prompt({ title: "Rename", initial: "a", onSubmit: (t) => submitted.push(t) });
    const open = dialogState().prompt!;
    finishPrompt(open.id, "b.txt");
    await expect(answer).resolves.toBe("b.txt");
    expect(submitted).toEqual(["b.txt"]);
    expect(dialogState().prompt).toBeNull();
  });

  it("resolves a replaced prompt with null", async () => {
    const first = prompt({ title: "One" });
    const second = prompt({ title: "Two" });
    await expect(first).resolves.toBeNull();
    finishPrompt(dialogState().prompt!.id, null);
    await expect(second).resolves.toBeNull();
  });

  it("calls onCancel before closing a cancelled confirmation", async () => {
    const events: string[] = [];
    const answer = confirm({
      title: "Delete",
      message: "Delete 2 items?",
      danger: true,
      onConfirm: () => events.push("confirm"),
      onCancel: () => events.push(`cancel, open: ${dialogState().confirm !== null}`),
    });
    finishConfirm(dialogState().confirm!.id, false);
    await expect(answer).resolves.toBe(false);
    expect(events).toEqual(["cancel, open: true"]);
  });

  it("calls onConfirm after closing", async () => {
    const events: string[] = [];
    const answer = confirm({
      title: "T",
      message: "M",
      onConfirm: () => events.push(`confirm, open: ${dialogState().confirm !== null}`),
    });
    finishConfirm(dialogState().confirm!.id, true);
    await expect(answer).resolves.toBe(true);
    expect(events).toEqual(["confirm, open: false"]);
  });

  it("shows nothing for an empty menu and replaces the open one", () => {
    showMenu({ items: [{ label: "A" }], x: 1, y: 2, owner: "one" });
    expect(dialogState().menu?.owner).toBe("one");
    showMenu({ items: [{ label: "B" }], x: 5, y: 6, owner: "two" });
    expect(dialogState().menu).toMatchObject({ owner: "two", x: 5, y: 6 });
    showMenu({ items: [], x: 0, y: 0 });
    expect(dialogState().menu).toBeNull();
  });
});
