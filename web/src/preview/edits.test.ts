import { describe, expect, it } from "vitest";
import { dialogState, finishConfirm } from "../menus/store";
import { closeEditor, confirmDiscard, editRecord, isChanged, isDirty, openEditor, saveEditor, typed } from "./edits";
import type { Editor, SaveAnswer } from "./edits";
import { countMatches, countsPer, matchesText, splitMatches } from "./FindBar";

const content = (text: string, revision: string | null = "r1") => ({ text, truncated: false, revision });

// Runs a save and returns every state the session went through.
async function save(
  path: string,
  e: Editor,
  answer: (text: string, revision: string) => Promise<SaveAnswer<string>>,
  replaceOn?: string,
) {
  const states: Editor[] = [];
  const applied: string[] = [];
  const calls: [string, string][] = [];
  await saveEditor(
    path,
    e,
    (text, revision) => {
      calls.push([text, revision]);
      return answer(text, revision);
    },
    (o) => applied.push(o),
    (s) => states.push(s),
    replaceOn,
  );
  return { states, applied, calls, last: states[states.length - 1] };
}

describe("editing a text preview", () => {
  it("is offered only with a revision, and counts edits as changes up to line endings", () => {
    expect(openEditor("/a", content("x", null), true)).toBeNull();
    expect(openEditor("/a", content("x"), false)).toBeNull();
    let e = openEditor("/a", content("one\r\ntwo"), true)!;
    expect(editRecord("/a")).toEqual({ revision: "r1", text: null });
    expect([isChanged(e), isDirty("/a")]).toEqual([false, false]);
    e = typed("/a", e, "one\ntwo");
    expect([isChanged(e), isDirty("/a")]).toEqual([false, false]);
    e = typed("/a", e, "one\ntwo!");
    expect(editRecord("/a")).toEqual({ revision: "r1", text: "one\ntwo!" });
    expect(closeEditor("/a", e)).toBe(false);
    expect(editRecord("/a")).toBeUndefined();
  });

  it("saves against the base revision, then continues from the new one", async () => {
    let e = openEditor("/b", content("old"), true)!;
    e = typed("/b", e, "new");
    const run = await save("/b", e, async () => ({ outcome: "applied", revision: "r2" }));
    expect(run.calls).toEqual([["new", "r1"]]);
    expect(run.states[0]).toMatchObject({ saving: true, text: "new" });
    expect(run.last).toMatchObject({ saving: false, base: "r2", baseline: "new", error: null });
    expect(isChanged(run.last)).toBe(false);
    expect(run.applied).toEqual(["applied"]);
    expect(editRecord("/b")).toEqual({ revision: "r2", text: null });
    // The preview read again after the save finds the record and reopens the editor on the saved text.
    const again = openEditor("/b", content("new", "r2"), false)!;
    expect(again).toMatchObject({ text: "new", conflict: false, base: "r2" });
  });

  it("keeps the edits after a failed save and reloads when the session closes", async () => {
    let e = openEditor("/c", content("old"), true)!;
    e = typed("/c", e, "mine");
    const run = await save("/c", e, () =>
      Promise.reject(new Error("Error: This file changed since it was opened. Discard your edits to see the new version.")),
    );
    expect(run.last.error).toBe("This file changed since it was opened. Discard your edits to see the new version.");
    expect(run.applied).toEqual([]);
    expect(editRecord("/c")).toEqual({ revision: "r1", text: "mine" });
    expect(closeEditor("/c", run.last)).toBe(true);
  });

  it("shows a conflict when the file changed under unsaved edits; replacing saves against the new revision", async () => {
    typed("/d", openEditor("/d", content("old"), true)!, "mine");
    // The file changed on disk: the preview is read again and the editor reopens by itself.
    const e = openEditor("/d", content("theirs", "r9"), false)!;
    expect(e).toMatchObject({ text: "mine", baseline: "theirs", base: "r1", conflict: true });
    expect(isChanged(e)).toBe(true);
    const run = await save("/d", e, async () => ({ outcome: "o", revision: "r10" }), "r9");
    expect(run.calls).toEqual([["mine", "r9"]]);
    expect(run.last).toMatchObject({ conflict: false, base: "r10" });
    // Without unsaved edits a changed file simply becomes the new base.
    const clean = openEditor("/d", content("later", "r11"), false)!;
    expect(clean).toMatchObject({ text: "later", base: "r11", conflict: false });
  });

  it("asks before discarding unsaved edits", async () => {
    expect(await confirmDiscard("/none", "none.txt")).toBe(true);
    typed("/e", openEditor("/e", content("a"), true)!, "b");
    const asked = confirmDiscard("/e", "notes.txt");
    const open = dialogState().confirm!;
    expect([open.title, open.message, open.confirmLabel, open.danger]).toEqual([
      "Discard unsaved edits?",
      "Your changes to “notes.txt” have not been saved.",
      "Discard Edits",
      true,
    ]);
    finishConfirm(open.id, false);
    expect(await asked).toBe(false);
    expect(isDirty("/e")).toBe(true);
    const again = confirmDiscard("/e", "notes.txt");
    finishConfirm(dialogState().confirm!.id, true);
    expect(await again).toBe(true);
    expect(editRecord("/e")).toBeUndefined();
  });
});

describe("finding in a preview", () => {
  it("counts and cuts case-insensitive literal matches", () => {
    const cases: [string, string, number, string[]][] = [
      ["Alpha alpha ALPHA", "alpha", 3, ["", "Alpha", " ", "alpha", " ", "ALPHA", ""]],
      ["a.b a*b", ".b", 1, ["a", ".b", " a*b"]],
      ["aaaa", "aa", 2, ["", "aa", "", "aa", ""]],
      ["nothing", "x", 0, ["nothing"]],
      ["text", "", 0, ["text"]],
    ];
    for (const [text, find, count, pieces] of cases) {
      expect(countMatches(text, find), `${text}/${find}`).toBe(count);
      expect(splitMatches(text, find), `${text}/${find}`).toEqual(pieces);
    }
    expect([matchesText(0), matchesText(1), matchesText(1200)]).toEqual(["No matches", "1 match", "1,200 matches"]);
    // Slides or sheets: the matches of each, over all of its paragraphs or cells.
    expect(countsPer([["Apple pie", "apple"], ["none"], [], ["crab APPLE"]], "apple")).toEqual([2, 0, 0, 1]);
  });
});
