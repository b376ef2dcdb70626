import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { file } from "../test/records";
import { commandOf, hasTargets, runCommandText, runnable, splitLocation, typable } from "./run";
import { makeTargets, packageTargets } from "./targets";
import { shellQuote } from "./words";

const entry = (name: string, mode: number | null = 0o644, is_dir = false) => file(`local:///p/${name}`, { mode, is_dir });

describe("which entries run", () => {
  it.each([
    { name: "deploy.sh", mode: 0o755, command: "./deploy.sh" },
    { name: "tool.py", mode: 0o644, command: "python3 ./tool.py" },
    { name: "notes.txt", mode: 0o644, command: null },
    { name: "notes.txt", mode: 0o744, command: "./notes.txt" },
    { name: "group only", mode: 0o610, command: "./'group only'" },
    { name: "others only", mode: 0o601, command: "./'others only'" },
    { name: "BUILD.SH", mode: 0o644, command: "sh ./BUILD.SH" },
    { name: "run.Bash", mode: null, command: "bash ./run.Bash" },
    { name: "a.zsh", mode: null, command: "zsh ./a.zsh" },
    { name: "a.fish", mode: null, command: "fish ./a.fish" },
    { name: "a.rb", mode: null, command: "ruby ./a.rb" },
    { name: "a.pl", mode: null, command: "perl ./a.pl" },
    { name: "a.php", mode: null, command: "php ./a.php" },
    { name: "a.lua", mode: null, command: "lua ./a.lua" },
    { name: "a.js", mode: null, command: "node ./a.js" },
    { name: "a.mjs", mode: null, command: "node ./a.mjs" },
    { name: "a.cjs", mode: null, command: "node ./a.cjs" },
    { name: "a.ts", mode: null, command: null },
    { name: "py", mode: null, command: null },
    { name: "-rf", mode: 0o755, command: "./-rf" },
    { name: "~", mode: 0o755, command: "./~" },
    { name: "it's $(x).sh", mode: 0o644, command: "sh ./'it'\\''s $(x).sh'" },
    // Typed into a line editor these would act as keys (Ctrl+C, Enter, Tab), not as part of the name.
    { name: "a\u0003b.sh", mode: 0o755, command: null },
    { name: "a\rb.sh", mode: 0o755, command: null },
    { name: "a\nb.sh", mode: 0o755, command: null },
    { name: "a\tb.sh", mode: 0o755, command: null },
  ])("$name with mode $mode runs as $command", ({ name, mode, command }) => {
    expect(commandOf(entry(name, mode))).toBe(command);
  });

  it("never runs folders, and tells project files by their exact name", () => {
    expect(commandOf(entry("bin", 0o755, true))).toBeNull();
    expect(runnable(entry("scripts.sh", 0o755, true))).toBe(false);
    for (const name of ["Makefile", "makefile", "GNUmakefile", "justfile", "Justfile", ".justfile", "package.json"])
      expect([name, hasTargets(entry(name)), runnable(entry(name))]).toEqual([name, true, true]);
    for (const name of ["MAKEFILE", "Makefile.am", "package-lock.json", "JUSTFILE"])
      expect([name, hasTargets(entry(name))]).toEqual([name, false]);
    expect(hasTargets(entry("Makefile", 0o755, true))).toBe(false);
  });
});

describe("folder and name of a location", () => {
  it.each([
    ["local:///home/u/run.sh", { folder: "local:///home/u", name: "run.sh" }],
    ["local:///run.sh", { folder: "local:///", name: "run.sh" }],
    ["ssh://h/srv/app/x", { folder: "ssh://h/srv/app", name: "x" }],
    ["ssh://h/~/x", { folder: "ssh://h/~", name: "x" }],
    ["ssh://h/x", { folder: "ssh://h/", name: "x" }],
    ["ssh://h/~", null],
    ["ssh://h", null],
    ["local://", null],
    ["local:///home/u/", null],
    ["s3://bucket/key", null],
  ])("%s", (location, want) => expect(splitLocation(location)).toEqual(want));
});

describe("command texts", () => {
  it("runs in a folder, or where the shell stands", () => {
    expect(runCommandText("make 'all'", "/home/u/my app")).toBe("cd -- '/home/u/my app' && make 'all'\r");
    expect(runCommandText("make", "~/src")).toBe("cd -- ~/src && make\r");
    expect(runCommandText("./x", null)).toBe("./x\r");
  });
  it.each([
    ["a command line", "cd -- '/a b' && ./x", true],
    ["DEL", "a\u007fb", false],
    ["ESC", "a\u001bb", false],
    ["NUL", "\u0000", false],
    ["the first C1 control", "a\u0080b", false],
    ["NEL", "a\u0085b", false],
    ["CSI", "a\u009bb", false],
    ["the last C1 control", "a\u009fb", false],
    ["the letters after the C1 controls", "\u00a0\u00e9", true],
    ["bytes that are not UTF-8 past the C1 range", "\u00e9\u{10ffa0}\u{10ffe9}\u{10ffff}", true],
    ["the raw byte of the first C1 control", "a\u{10ff80}b", false],
    ["the raw byte of CSI", "\u00e9\u{10ff9b}", false],
    ["the raw byte of the last C1 control", "a\u{10ff9f}", false],
  ])("tells whether text with %s can be typed", (_, text, want) => expect(typable(text)).toBe(want));
});

// ---- through a real shell ------------------------------------------------------------------------------

interface NodeParts {
  execFileSync(file: string, args: string[], options: { encoding: "utf8" }): string;
  mkdtempSync(prefix: string): string;
  mkdirSync(path: string, options: { recursive: true }): void;
  writeFileSync(path: string, data: string, options: { mode: number }): void;
  rmSync(path: string, options: { recursive: true; force: true }): void;
  tmpdir(): string;
}
const node = async (name: string) => (await import(/* @vite-ignore */ `node:${name}`)) as NodeParts;
const { execFileSync } = await node("child_process");
const { mkdtempSync, mkdirSync, writeFileSync, rmSync } = await node("fs");
const { tmpdir } = await node("os");

const FOUND = "\n--found--\n";
const DONE = "\n--done--\n";
const printed = (text: string) => text.replaceAll("\n", "\\n");

// Runs each line (the arguments after the top folder) in the folder of its number under the top
// folder, as a shell reads it typed, with stand-ins for the runners and interpreters that print what
// they were given. Prints the calls, then everything in that numbered folder.
const HARNESS = `
export LC_ALL=C
top=$1
shift
i=0
while [ $# -ge 1 ]; do
  (
    cd "$top/$i"
    for tool in make just npm pnpm yarn bun sh bash python3 node; do
      eval "$tool() { printf '$tool:'; printf '<%s>' \\"\\$@\\"; printf '|'; }"
    done
    eval "$1"
  ) || printf 'failed:%s' "$?"
  printf '${printed(FOUND)}'
  cd "$top/$i"
  for f in * */*; do [ -e "$f" ] && printf '%s\\n' "./$f"; done
  printf '${printed(DONE)}'
  i=$((i + 1))
  shift
done
`;

// What each test file does when run: prints how it was called.
const SCRIPT = '#!/bin/sh\nprintf "ran:%s|" "$0" "$@"\n';

interface Case {
  title: string;
  folder: string;
  name: string;
  line: string;
  calls: string;
  found: string[];
}

// Names that would run something else if a quote went wrong.
const HOSTILE = [
  "plain",
  "with space",
  "it's",
  "'",
  "''",
  "a'b'c",
  '"double"',
  "$(touch pwned)",
  "`touch pwned`",
  "x; touch pwned",
  "x && touch pwned",
  "x | touch pwned",
  "$HOME",
  "*",
  "-rf",
  "~user",
  "back\\slash",
  "a\\'b",
  "'; touch pwned; '",
  "x#comment",
  "!event",
];

const CASES: Case[] = [
  ...HOSTILE.map((name) => ({
    title: `a script named ${JSON.stringify(name)} in a folder of the same name`,
    folder: name,
    name,
    line: runCommandText(commandOf({ name, is_dir: false, mode: 0o755 })!, name).slice(0, -1),
    calls: `ran:./${name}|`,
    found: [`./${name}`, `./${name}/${name}`],
  })),
  ...HOSTILE.flatMap((name) =>
    [
      ...makeTargets(`${name}:\n`).filter((t) => t.label === `make ${name}`),
      ...packageTargets(JSON.stringify({ scripts: { [name]: "x" } }), "npm run"),
    ].map((t) => ({
      title: `${t.label.split(" ")[0]} of a target named ${JSON.stringify(name)}`,
      folder: "f",
      name: "s",
      line: runCommandText(t.command, "f").slice(0, -1),
      calls: t.command.startsWith("npm") ? `npm:<run><${name}>|` : `make:<${name}>|`,
      found: ["./f", "./f/s"],
    })),
  ),
  {
    title: "a line break inside a quoted word",
    folder: "f",
    name: "s",
    line: `printf '<%s>' ${shellQuote("two\nlines; touch pwned")}`,
    calls: "<two\nlines; touch pwned>",
    found: ["./f", "./f/s"],
  },
];

describe.each(["sh", "bash"])("typed into %s", (shell) => {
  // One shell runs every case, each in a folder of its own.
  let results: { calls: string; found: string[] }[] = [];
  let top = "";
  beforeAll(() => {
    top = mkdtempSync(`${tmpdir()}/tovrel-run-`);
    CASES.forEach((c, i) => {
      mkdirSync(`${top}/${i}/${c.folder}`, { recursive: true });
      writeFileSync(`${top}/${i}/${c.folder}/${c.name}`, SCRIPT, { mode: 0o755 });
    });
    const out = execFileSync(shell, ["-c", HARNESS, "harness", top, ...CASES.map((c) => c.line)], { encoding: "utf8" });
    results = out
      .split(DONE)
      .slice(0, CASES.length)
      .map((part) => {
        const [calls, listing = ""] = part.split(FOUND);
        return { calls, found: listing.split("\n").filter(Boolean) };
      });
  }, 60_000);
  afterAll(() => rmSync(top, { recursive: true, force: true }));

  it.each(CASES.map((c, i) => [c.title, i] as const))("%s runs what it names and nothing else", (_, i) => {
    expect(results[i]).toEqual({ calls: CASES[i].calls, found: CASES[i].found });
  });
});
