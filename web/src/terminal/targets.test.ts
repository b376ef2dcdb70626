import { describe, expect, it } from "vitest";

import { justTargets, makeTargets, packageRunner, packageTargets, targetsOf } from "./targets";

const labels = (targets: readonly { label: string }[]) => targets.map((t) => t.label);

describe("Makefile targets", () => {
  it.each([
    {
      why: "rules in order, an assignment is no rule",
      text: "all: build\nbuild test:\nVAR := 1\n",
      want: ["all", "build", "test"],
    },
    {
      why: "recipes, comments, special and pattern rules are skipped",
      text: ".PHONY: all\n# hidden: no\n\tcp a b:c\n%.o: %.c\n$(OUT): x\nall: ; @true\n",
      want: ["all"],
    },
    {
      why: "assignments of every kind",
      text: "A ::= 1\nB ::: 2\nC := 3\nD = a:b\nE += x:y\nF ?= p:q\nlib.a(x.o): x\n",
      want: [],
    },
    { why: "double-colon rules", text: "clean::\n\trm -f x\nclean::\n\trm -f y\n", want: ["clean"] },
    { why: "a continued line", text: "first \\\n  second: dep\n", want: ["first", "second"] },
    {
      why: "names with dots, slashes and dashes",
      text: "out/app.bin docs-html 1st _x: src\n",
      want: ["out/app.bin", "docs-html", "1st", "_x"],
    },
    { why: "Windows line endings", text: "a:\r\n\techo\r\nb:\r\n", want: ["a", "b"] },
    { why: "no rules at all", text: "", want: [] },
  ])("$why", ({ text, want }) => {
    const targets = makeTargets(text);
    expect(targets[0]).toEqual({ label: "make", command: "make" });
    expect(labels(targets.slice(1))).toEqual(want.map((n) => `make ${n}`));
  });

  it("quotes a name the shell would read otherwise", () => {
    expect(makeTargets("a,b x=y:\n")).toEqual([{ label: "make", command: "make" }]);
    expect(makeTargets("v1.0:\n")[1].command).toBe("make v1.0");
  });
});

describe("justfile recipes", () => {
  it('lists plain recipes after "just", not settings, aliases or recipes with parameters', () => {
    const text = [
      'set shell := ["bash", "-c"]',
      "alias b := build",
      "export: ",
      'version := "1"',
      "default:",
      "  just --list",
      "@quiet-one:",
      "build  : default",
      "test arg:",
      "_private:",
      "9lives:",
      "mod:",
      "import: a",
    ].join("\n");
    expect(justTargets(text)).toEqual([
      { label: "just", command: "just" },
      { label: "just default", command: "just default" },
      { label: "just quiet-one", command: "just quiet-one" },
      { label: "just build", command: "just build" },
      { label: "just _private", command: "just _private" },
    ]);
  });
});

describe("package scripts", () => {
  const manifest = JSON.stringify({ name: "x", scripts: { dev: "vite", "build:web": "tsc", "it's": "x", "~home": "y" } });
  it.each([
    { locks: ["pnpm-lock.yaml", "yarn.lock"], runner: "pnpm run" },
    { locks: ["yarn.lock", "bun.lockb"], runner: "yarn run" },
    { locks: ["bun.lock"], runner: "bun run" },
    { locks: ["bun.lockb"], runner: "bun run" },
    { locks: ["package-lock.json"], runner: "npm run" },
    { locks: [], runner: "npm run" },
  ])("with $locks beside it runs with $runner", ({ locks, runner }) => {
    expect(packageRunner((n) => locks.includes(n))).toBe(runner);
    expect(labels(targetsOf("package.json", manifest, (n) => locks.includes(n)))[0]).toBe(`${runner} dev`);
  });

  it("runs each script by its quoted name, in order", () => {
    expect(packageTargets(manifest, "yarn run")).toEqual([
      { label: "yarn run dev", command: "yarn run dev" },
      { label: "yarn run build:web", command: "yarn run build:web" },
      { label: "yarn run it's", command: "yarn run 'it'\\''s'" },
      // A leading "~" is a name here, not the home folder.
      { label: "yarn run ~home", command: "yarn run '~home'" },
    ]);
  });

  it.each([
    ["not JSON", "{ scripts: "],
    ["no scripts", '{"name":"x"}'],
    ["scripts that are a list", '{"scripts":["a"]}'],
    ["null", "null"],
    ["a bare string", '"scripts"'],
  ])("gives nothing for %s", (_, text) => expect(packageTargets(text, "npm run")).toEqual([]));

  it("leaves out a script whose name would act as keys when typed", () => {
    const text = JSON.stringify({ scripts: { "a\u0003rm -rf ~\r": "x", "b\nc": "y", ok: "z" } });
    expect(labels(packageTargets(text, "npm run"))).toEqual(["npm run ok"]);
  });
});

describe("targetsOf", () => {
  it.each([
    ["Makefile", "a:\n", ["make", "make a"]],
    ["GNUmakefile", "a:\n", ["make", "make a"]],
    ["makefile", "a:\n", ["make", "make a"]],
    ["justfile", "a:\n", ["just", "just a"]],
    [".justfile", "a:\n", ["just", "just a"]],
    ["Justfile", "a:\n", ["just", "just a"]],
    ["package.json", '{"scripts":{"a":"b"}}', ["npm run a"]],
    ["notes.txt", "a:\n", []],
  ])("%s", (name, text, want) => expect(labels(targetsOf(name, text, () => false))).toEqual(want));
});
