import { describe, expect, it } from "vitest";

import { IpcError, isKind, isNotResponding, normalise } from "./failure";

describe("failure mapping", () => {
  it("an IpcError shows its message alone and keeps its record", () => {
    const record = { kind: "permission", service: null, message: "cannot read /root: Permission denied (os error 13)" };
    const e = new IpcError(record);
    expect(String(e)).toBe(record.message);
    expect(e.name).toBe("IpcError");
    expect(e.failure).toBe(record);
    expect(normalise(e)).toBe(record);
    expect(isKind(e, "permission")).toBe(true);
  });

  it("normalises records, errors and anything else", () => {
    const record = { kind: "not_responding", service: null, message: "device" };
    expect(normalise(record)).toBe(record);
    expect(isNotResponding(record)).toBe(true);
    expect(normalise(new Error("Folder listing stopped arriving"))).toEqual({
      kind: "other",
      service: null,
      message: "Folder listing stopped arriving",
    });
    expect(normalise("Error: Error: twice").message).toBe("Error: twice");
    expect(normalise("command x not found")).toEqual({ kind: "other", service: null, message: "command x not found" });
    expect(normalise({ kind: 5, message: "m" }).kind).toBe("other");
    expect(normalise(null).message).toBe("null");
  });
});
