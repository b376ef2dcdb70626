import { describe, expect, it } from "vitest";

import { bindActions, commandBarItems, runAction, shownPriority, type CommandBarItem, type FileActionContext } from ".";
import { defaultKeymaps, effectiveBindings, shortcutLabel } from "../prefs";
import { fileContext, recordingHost } from "../test/actions";
import { file, tab } from "../test/records";
import { COMPUTER_PATH } from "../sidebar/data";

const bindings = effectiveBindings(defaultKeymaps(), "standard");
const caps = tab("t", 1).capabilities;
const readOnly = { ...caps, write: false };

const a = file("local:///w/a.txt");
const b = file("local:///w/b.txt");
const zips = [file("local:///w/one.zip"), file("local:///w/two.tar.gz"), file("local:///w/three.7z")];
const here = tab("t1", 1, { current_path: "local:///w" });
const drives = tab("t3", 1, { current_path: COMPUTER_PATH });
const other = tab("t2", 1, { current_path: "local:///srv", title: "srv" });

interface Case {
  extra?: Partial<FileActionContext>;
  searchShown?: boolean;
  canRestore?: boolean;
}

function bar({ extra = {}, searchShown = false, canRestore = true }: Case, calls: string[] = []): CommandBarItem[] {
  const c = { ...fileContext({ tab: here, ...extra }), host: recordingHost(calls, { undoLabel: null }) };
  return commandBarItems({
    context: c,
    selection: bindActions(c),
    folder: bindActions({ ...c, files: [] }),
    shortcut: (id) => shortcutLabel(bindings, id),
    searchShown,
    canRestore,
    destinationLabel: c.destination?.title ?? null,
  });
}

// "id:label" for enabled buttons, "id:label (off)" for disabled ones.
const shape = (items: readonly CommandBarItem[]) => items.map((i) => `${i.id}:${i.label}${i.disabled ? " (off)" : ""}`);
const byId = (items: readonly CommandBarItem[], id: string) => items.find((i) => i.id === id)!;

describe("the command bar", () => {
  it.each([
    {
      why: "nothing selected: New, Paste and the edit buttons, disabled",
      c: {},
      want: ["new:New", "paste:Paste", "cut:Cut (off)", "copy:Copy (off)", "rename:Rename (off)", "trash:Trash (off)"],
    },
    {
      why: "one file in split view: the edit buttons, Preview and both transfers",
      c: { extra: { files: [a], cursor: a, split: true, destination: other } },
      want: [
        "new:New",
        "paste:Paste",
        "cut:Cut",
        "copy:Copy",
        "rename:Rename",
        "trash:Trash",
        "preview:Preview",
        "copyToOtherPane:Copy to Right",
        "moveToOtherPane:Move to Right",
      ],
    },
    {
      why: "two files: Rename is the batch rename; no transfers without split view",
      c: { extra: { files: [a, b], cursor: a } },
      want: ["new:New", "paste:Paste", "cut:Cut", "copy:Copy", "batchRename:Rename", "trash:Trash", "preview:Preview"],
    },
    {
      why: "three archives: the type action Extract Here",
      c: { extra: { files: zips, cursor: zips[0] } },
      want: [
        "new:New",
        "paste:Paste",
        "cut:Cut",
        "copy:Copy",
        "batchRename:Rename",
        "trash:Trash",
        "typeAction:Extract Here",
        "preview:Preview",
      ],
    },
    {
      why: "three archives in a read-only folder: Extract Here shown disabled",
      c: { extra: { files: zips, cursor: zips[0], tab: { ...here, capabilities: readOnly } } },
      want: [
        "new:New (off)",
        "paste:Paste (off)",
        "cut:Cut (off)",
        "copy:Copy",
        "batchRename:Rename (off)",
        "trash:Trash",
        "typeAction:Extract Here (off)",
        "preview:Preview",
      ],
    },
    {
      why: "a location without a trash: Delete Permanently instead",
      c: { extra: { files: [a], cursor: a, tab: { ...here, capabilities: { ...caps, trash: false } } } },
      want: [
        "new:New",
        "paste:Paste",
        "cut:Cut",
        "copy:Copy",
        "rename:Rename",
        "deleteForever:Delete Permanently",
        "preview:Preview",
      ],
    },
    {
      why: "the trash that can be restored from, nothing selected: only Restore and Delete Permanently",
      c: { extra: { inTrash: true } },
      want: ["restore:Restore (off)", "deleteForever:Delete Permanently (off)"],
    },
    {
      why: "the trash with a selection",
      c: { extra: { inTrash: true, files: [a] } },
      want: ["restore:Restore", "deleteForever:Delete Permanently"],
    },
    {
      why: "a trash that cannot be restored from: no Restore",
      c: { extra: { inTrash: true, files: [a] }, canRestore: false },
      want: ["deleteForever:Delete Permanently"],
    },
    {
      why: "the drives overview: nothing can be made or changed, and the list ends after the edit buttons",
      c: { extra: { files: [a], tab: drives, deviceOverview: true } },
      want: [
        "new:New (off)",
        "paste:Paste (off)",
        "cut:Cut (off)",
        "copy:Copy (off)",
        "rename:Rename (off)",
        "trash:Trash (off)",
      ],
    },
  ])("$why", ({ c, want }) => {
    expect(shape(bar(c))).toEqual(want);
  });

  it("marks groups and priorities as the bar hides them", () => {
    const items = bar({ extra: { files: zips.slice(0, 1), cursor: zips[0], split: true, destination: other } });
    expect(items.map((i) => `${i.id} ${i.group} ${i.priority}`)).toEqual([
      "new create 1",
      "paste create 1",
      "cut edit 2",
      "copy edit 1",
      "rename edit 2",
      "trash edit 1",
      "typeAction context 2",
      "preview context 3",
      "copyToOtherPane context 2",
      "moveToOtherPane context 3",
    ]);
    // 450 px hides Preview and Move but keeps Copy to the other pane; 400 px keeps priority 1 only.
    const at = (width: number) => items.filter((i) => i.priority <= shownPriority(width)).map((i) => i.id);
    expect(at(450)).not.toContain("preview");
    expect(at(450)).not.toContain("moveToOtherPane");
    expect(at(450)).toContain("copyToOtherPane");
    expect(at(400)).toEqual(["new", "paste", "copy", "trash"]);
    expect([shownPriority(481), shownPriority(480), shownPriority(411), shownPriority(410)]).toEqual([3, 2, 2, 1]);
  });

  it.each([
    { why: "New", c: {}, id: "new", want: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N)" },
    {
      why: "New during a search",
      c: { searchShown: true },
      id: "new",
      want: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N): close the search first",
    },
    {
      why: "New in a read-only folder",
      c: { extra: { tab: { ...here, capabilities: readOnly } } },
      id: "new",
      want: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N): this location is read-only",
    },
    { why: "Paste", c: {}, id: "paste", want: "Paste into this folder (Ctrl+V)" },
    {
      why: "Paste in the drives overview",
      c: { extra: { tab: drives, deviceOverview: true } },
      id: "paste",
      want: "Paste (Ctrl+V): open a drive or folder first",
    },
    { why: "Rename with nothing selected", c: {}, id: "rename", want: "Rename (F2): select an item first" },
    { why: "Copy", c: { extra: { files: [a] } }, id: "copy", want: "Copy (Ctrl+C)" },
    {
      why: "Cut in a read-only folder",
      c: { extra: { files: [a], tab: { ...here, capabilities: readOnly } } },
      id: "cut",
      want: "Cut (Ctrl+X): this location is read-only",
    },
    {
      why: "Cut in the drives overview",
      c: { extra: { files: [a], tab: drives, deviceOverview: true } },
      id: "cut",
      want: "Cut (Ctrl+X): drives cannot be changed here",
    },
    { why: "Trash", c: { extra: { files: [a] } }, id: "trash", want: "Move to Trash (Del)" },
    {
      why: "Restore with nothing selected",
      c: { extra: { inTrash: true } },
      id: "restore",
      want: "Restore: select an item first",
    },
    { why: "Restore", c: { extra: { inTrash: true, files: [a] } }, id: "restore", want: "Restore to the original folder" },
    {
      why: "Extract Here in a read-only folder",
      c: { extra: { files: zips, tab: { ...here, capabilities: readOnly } } },
      id: "typeAction",
      want: "Extract Here: not available here",
    },
    {
      why: "Copy to the other pane",
      c: { extra: { files: [a], split: true, destination: other } },
      id: "copyToOtherPane",
      want: "Copy to srv",
    },
    {
      why: "Copy to the other pane showing the selected folder",
      c: {
        extra: {
          files: [file("local:///w/sub", { is_dir: true })],
          split: true,
          destination: tab("t2", 1, { current_path: "local:///w/sub" }),
        },
      },
      id: "copyToOtherPane",
      want: "Copy to the right pane: The other pane is showing a selected folder",
    },
    {
      why: "Move from the right pane into a read-only folder",
      c: {
        extra: {
          paneId: "right" as const,
          files: [a],
          split: true,
          destination: tab("t2", 1, { current_path: "local:///srv", capabilities: readOnly }),
        },
      },
      id: "moveToOtherPane",
      want: "Move to the left pane: The other pane's folder is read-only",
    },
  ])("tooltip of $why", ({ c, id, want }) => {
    expect(byId(bar(c), id).tooltip).toBe(want);
  });

  it("runs each button's action of the catalogue with the pane's selection", () => {
    const extra = { files: zips.slice(0, 1), cursor: zips[0], split: true, destination: other };
    const ran = (id: string) => {
      const calls: string[] = [];
      const item = byId(bar({ extra }, calls), id);
      expect(item.disabled, id).toBe(false);
      runAction(
        bindActions({ ...fileContext({ tab: here, ...extra }), host: recordingHost(calls, { undoLabel: null }) }),
        item.action!,
      );
      return calls;
    };
    expect(byId(bar({ extra }), "new")).toMatchObject({ action: null, menuOwner: "new:left" });
    expect(
      ["paste", "cut", "copy", "rename", "trash", "typeAction", "preview", "copyToOtherPane", "moveToOtherPane"].map(
        (id) => `${id}: ${ran(id).join("; ")}`,
      ),
    ).toEqual([
      "paste: transfers.paste left null",
      "cut: transfers.mark left cut one.zip",
      "copy: transfers.mark left copy one.zip",
      "rename: renames.rename left",
      "trash: fileOps.trashAction left",
      "typeAction: extract [one.zip] here",
      "preview: quickView [one.zip]",
      "copyToOtherPane: transfers.toOtherPane left copy one.zip",
      "moveToOtherPane: transfers.toOtherPane left cut one.zip",
    ]);
  });
});
