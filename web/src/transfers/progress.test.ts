import { describe, expect, it } from "vitest";

import { canRetry, countsText, statusText } from "./history";
import {
  applyProgress,
  barValue,
  blockTitle,
  detailLine,
  locationsBlock,
  panelHeader,
  summary,
  type RunningOperation,
} from "./progress";
import { TransfersStore } from "./store";
import type { JobReport, OperationProgress } from "../ipc/commands.gen";

const record = (patch: Partial<OperationProgress> = {}): OperationProgress => ({
  id: "pane-transfer-1",
  label: "Copying 3 items",
  total: 1000,
  done: 250,
  current: "a.bin",
  finished: false,
  queued: false,
  paused: false,
  processed: 1,
  skipped: 0,
  failed: 0,
  items: 3,
  source_locations: ["local:///src"],
  destination: "local:///dest",
  ...patch,
});

describe("the running operations", () => {
  it("appends new ids, replaces known ones keeping their start, and drops finished ones", () => {
    let list: RunningOperation[] = [];
    list = applyProgress(list, record(), 10_000);
    expect(list).toEqual([{ record: record(), startedAt: 9_800 }]);
    list = applyProgress(list, record({ id: "paste-2", label: "Moving b" }), 11_000);
    list = applyProgress(list, record({ done: 900 }), 12_000);
    expect(list.map((r) => [r.record.id, r.record.done, r.startedAt])).toEqual([
      ["pane-transfer-1", 900, 9_800],
      ["paste-2", 250, 10_800],
    ]);
    list = applyProgress(list, record({ finished: true }), 13_000);
    expect(list.map((r) => r.record.id)).toEqual(["paste-2"]);
    expect(applyProgress(list, record({ id: "unknown", finished: true }), 0)).toEqual(list);
  });

  it("keeps the records of the event", () => {
    const store = new TransfersStore(() => 5_000);
    store.progress(record({ id: "drop-3", destination: null }));
    expect(store.getSnapshot().running).toEqual([{ record: record({ id: "drop-3", destination: null }), startedAt: 4_800 }]);
  });

  it("reads one operation's header and title from its label and current item, several by their labels", () => {
    const one = [{ record: record(), startedAt: 0 }];
    const two = [...one, { record: record({ id: "b", label: "Moving b" }), startedAt: 0 }];
    expect(panelHeader(one)).toBe("Copying 3 items");
    expect(panelHeader(two)).toBe("2 operations in progress");
    expect(blockTitle(record(), false)).toBe("a.bin");
    expect(blockTitle(record(), true)).toBe("Copying 3 items");
    expect(blockTitle(record({ current: "" }), false)).toBe("Preparing\u2026");
    expect(blockTitle(record({ queued: true, paused: true }), false)).toBe("Queued");
    expect(blockTitle(record({ paused: true }), true)).toBe("Paused");
  });

  it("shows an indeterminate bar and no time left for an operation without a total", () => {
    expect(barValue(0, 0)).toBeNull();
    expect(barValue(50, 200)).toBe(25);
    expect(barValue(300, 200)).toBe(100);
    const op = { record: record({ total: 0, done: 0 }), startedAt: 0 };
    expect(detailLine(op, 10_000, false)).toBe("0 bytes of 0 bytes \u00b7 1/3 processed \u00b7 0 skipped \u00b7 0 failed");
    expect(summary([op])).toEqual({ percent: 0, value: null });
    expect(
      summary([
        { record: record(), startedAt: 0 },
        { record: record({ done: 500 }), startedAt: 0 },
      ]).percent,
    ).toBe(37);
  });

  it("adds the rate and the time left while the operation moves, and neither while paused", () => {
    const op = { record: record({ total: 10_000_000, done: 2_000_000 }), startedAt: 0 };
    const line = detailLine(op, 2_000, false);
    expect(line).toBe("2.0 MB of 10 MB \u00b7 1.0 MB/s \u00b7 8 s left \u00b7 1/3 processed \u00b7 0 skipped \u00b7 0 failed");
    const paused = { ...op, record: { ...op.record, paused: true } };
    expect(detailLine(paused, 2_000, false)).not.toMatch(/\/s|left/);
    // Half a second in, no rate yet.
    expect(detailLine(op, 400, true)).not.toMatch(/\/s/);
    expect(detailLine(op, 400, true).endsWith(" · a.bin")).toBe(true);
  });

  it("names two sources and counts the others", () => {
    const d = (l: string) => l.replace("local://", "");
    expect(locationsBlock(["local:///a", "local:///b", "local:///c", "local:///d"], "local:///t", d)).toEqual({
      from: "From: /a; /b; +2 folders",
      fromTitle: "/a\n/b\n/c\n/d",
      to: "To: /t",
    });
    expect(locationsBlock(["local:///a"], null, d)).toBeNull();
  });
});

describe("the job history", () => {
  const [finished, running]: JobReport[] = [
    {
      id: "j1",
      label: "Copying 2 items",
      status: "completed_with_warnings",
      destination: "local:///d",
      source_locations: [],
      processed: 1,
      skipped: 0,
      failed: ["local:///s/x"],
      errors: ["x: Permission denied"],
      started: 1,
      finished: 2,
    },
    {
      id: "j2",
      label: "Moving",
      status: "running",
      destination: "local:///d",
      source_locations: [],
      processed: 0,
      skipped: 0,
      failed: ["local:///s/y"],
      errors: [],
      started: 1,
      finished: null,
    },
  ];

  it("offers a retry only for finished jobs with pending entries", () => {
    expect(canRetry(finished)).toBe(true);
    expect(canRetry(running)).toBe(false);
    expect(canRetry({ ...finished, failed: [] })).toBe(false);
  });

  it("shows the status in words, or paused while its operation is paused", () => {
    expect(statusText(finished, new Set())).toBe("completed with warnings");
    expect(statusText(running, new Set(["j2"]))).toBe("paused");
    expect(countsText(finished)).toBe("1 processed \u00b7 0 skipped \u00b7 1 pending / failed");
  });
});
