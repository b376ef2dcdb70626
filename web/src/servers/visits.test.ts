import { beforeEach, describe, expect, it } from "vitest";

import { PrefsStore } from "../prefs";
import { answerPrefsLoad, FakeShell } from "../test/fakeShell";
import { recordVisit } from "./visits";

const storage = { getItem: () => null, removeItem: () => undefined };
let shell: FakeShell;

function fresh(directory: string | null) {
  shell = new FakeShell();
  answerPrefsLoad(shell, directory).on("save_settings", () => null);
  return new PrefsStore({ storage, setScale: async () => undefined });
}

const recent = (store: PrefsStore) => (store.getSnapshot().prefs.servers as { recent: unknown[] }).recent;

describe("recordVisit", () => {
  let store: PrefsStore;
  beforeEach(async () => {
    store = fresh("/home/u/.config/tovrel");
    await store.load();
  });

  it("keeps the last folder of each server, the newest first", () => {
    for (const location of ["ssh://me@box/srv", "ssh://nas/share", "ssh://me@box/srv/www", "local:///home/u"])
      recordVisit(store, location, true);
    expect(recent(store)).toEqual([
      { target: "me@box", path: "ssh://me@box/srv/www" },
      { target: "nas", path: "ssh://nas/share" },
    ]);
  });

  it("records a navigation only once the configuration folder is known", async () => {
    const unknown = fresh(null);
    await unknown.load();
    recordVisit(unknown, "ssh://me@box/srv", true);
    expect(recent(unknown)).toEqual([]);
    recordVisit(unknown, "ssh://me@box/srv", false);
    expect(recent(unknown)).toEqual([{ target: "me@box", path: "ssh://me@box/srv" }]);
  });
});
