import { describe, expect, it } from "vitest";

import { IpcError } from "../ipc/failure";
import { errorNotice, itemErrorsNotice, workspaceErrorsNotice } from "./notices";

describe("errorNotice", () => {
  it.each([
    [new Error("disk full"), "disk full"],
    ["Error: plain text", "plain text"],
    [new IpcError({ kind: "permission", service: null, message: "Error: cannot read /x" }), "cannot read /x"],
    [{ kind: "other", service: null, message: "record" }, "record"],
  ])("%s", (error, body) => {
    expect(errorNotice(error)).toEqual({ color: "red", title: "Something went wrong", body, autoCloseMs: 7000 });
  });
});

describe("itemErrorsNotice", () => {
  it.each([
    [[], null, null],
    [["a: denied"], "An item could not be processed", "a: denied"],
    [["a", "b", "c"], "3 items could not be processed", "a\nb\nc"],
    [["1", "2", "3", "4", "5", "6", "7"], "7 items could not be processed", "1\n2\n3\n4\n5"],
  ])("%j", (errors, title, body) => {
    const notice = itemErrorsNotice(errors);
    if (title === null) return expect(notice).toBeNull();
    expect(notice).toMatchObject({ color: "red", title, body, autoCloseMs: 9000 });
  });
});

it("offers the workspace details", () => {
  let opened = 0;
  const notice = workspaceErrorsNotice(() => (opened += 1));
  expect(notice).toMatchObject({ color: "yellow", title: "Some workspaces could not be read", autoCloseMs: 10000 });
  notice.action?.onClick();
  expect(notice.action?.label).toBe("Show details");
  expect(opened).toBe(1);
});
