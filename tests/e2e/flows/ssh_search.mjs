// Searching below a folder on an SSH server from the window: the search view over the remote folder
// finds the same names and contents as `find` and `grep` over the same files, and the walk was handed to
// the server's shell rather than read through SFTP.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, click, expect, press, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";
import { ALIAS, ensureSshServer, SSH_CALLS } from "./ssh.mjs";

// The paths a NUL-separated listing names, sorted.
const nulSeparated = (text) => text.split("\0").filter(Boolean).sort();

// The argument vectors the ssh wrapper noted, each ended by its "--end--" line.
function sshCalls() {
  if (!fs.existsSync(SSH_CALLS)) return [];
  return fs
    .readFileSync(SSH_CALLS, "utf8")
    .split("--end--\n")
    .slice(0, -1)
    .map((call) => call.split("\n").filter(Boolean));
}
const scriptCall = (call) => call.includes(ALIAS) && call.some((arg) => arg.startsWith("sh -c "));

export default async function sshSearching(t) {
  const { session } = t;
  const { activeView, openTyped } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const remote = path.join(work, "ssh", "search");
  const back = path.join(work, "ssh", "after search");
  fs.mkdirSync(back, { recursive: true });
  for (let i = 0; i < 15; i++) {
    const dir = path.join(remote, `box ${i % 3}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `notes-${i}.txt`), i % 4 === 0 ? "a needle in the hay\n" : "only hay\n");
  }
  fs.writeFileSync(path.join(remote, "it's notes.md"), "needle\n");
  const location = `ssh://${ALIAS}${remote}`;

  const state = () =>
    run(`
      const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-view"]');
      if (!v) return null;
      return {
        summary: v.querySelector('[data-testid="search-summary"]')?.textContent ?? "",
        busy: v.querySelector('[data-testid="search-results"]')?.getAttribute('aria-busy') === 'true',
        field: document.activeElement?.dataset?.testid === 'search-field',
      };
    `);
  // The list draws only the rows in sight (and a few around them): the hits are read over the whole list,
  // scrolled from its top to its end.
  const hits = () =>
    session.runAsync(`
      const done = arguments[arguments.length - 1];
      const list = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-results"]');
      const seen = new Set();
      const take = () => list.querySelectorAll('[data-testid="search-hit"]').forEach((e) => seen.add(e.dataset.path));
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      (async () => {
        for (let top = 0; ; top += Math.max(1, Math.floor(list.clientHeight / 2))) {
          list.scrollTop = top;
          await frames();
          take();
          if (top + list.clientHeight >= list.scrollHeight) break;
        }
        list.scrollTop = 0;
        done([...seen]);
      })();
    `);
  const settled = (what, prefix) =>
    until(
      what,
      async () => {
        const s = await state();
        return s && !s.busy && s.summary.startsWith(prefix) ? s : null;
      },
      90_000,
    );
  // The hits as the server's paths, sorted.
  const hitPaths = async () => {
    const paths = await hits();
    const outside = paths.filter((p) => !p.startsWith(`${location}/`));
    expect(outside.length === 0, `hits outside the searched folder: ${outside.slice(0, 3)}`);
    return paths.map((p) => p.slice(`ssh://${ALIAS}`.length)).sort();
  };

  // The last hits of a walk can be drawn a moment after the summary counts them.
  const sameHits = async (expected, tool) => {
    let found = [];
    try {
      const same = async () => {
        found = await hitPaths();
        return JSON.stringify(found) === JSON.stringify(expected);
      };
      await until(`the hits ${tool} finds`, same);
    } catch {
      expect(false, `hits ${JSON.stringify(found)}, ${tool} ${JSON.stringify(expected)}`);
    }
  };

  await check("ssh search: the server of the SSH flow is up", ensureSshServer);

  await check("ssh search: typed text finds the names below the SSH folder that find finds", async () => {
    await openTyped(location);
    await untilPane(session, "the remote folder listed", (p) => p.path === location && p.count === 4, 60_000);
    await activeView();
    await press(session, "Control", "f");
    await until("the search field focused", async () => (await state())?.field);
    const before = sshCalls().length;
    const began = Date.now();
    await typeText(session, "notes");
    const expected = nulSeparated(spawnSync("find", [remote, "-mindepth", "1", "-iname", "*notes*", "-print0"]).stdout.toString());
    const shown = await settled(`${expected.length} results`, `${expected.length} results`);
    expect(shown.summary === `${expected.length} results in 4 folders`, `summary ${shown.summary}`);
    await sameHits(expected, "find");
    // The walk went to the server's shell as a one-line script, not through SFTP listings.
    // The first search over a connection asks the server once which tools it has, itself a one-line
    // script: the walk is one more.
    const calls = sshCalls();
    const scripts = calls.slice(before).filter(scriptCall).length;
    const wanted = calls.slice(0, before).some(scriptCall) ? 1 : 2;
    // The window takes a server whose tool probe did not answer within its limit as one without tools
    // and walks it through SFTP: the time the search took tells such a probe from one that failed.
    const took = Math.round((Date.now() - began) / 1000);
    expect(scripts >= wanted, `no search script was sent to the server: ${scripts} of ssh's calls since the search began ran a script, all hits shown ${took} s after it began; its calls (the search's from ${before}): ${JSON.stringify(calls.map((c) => c.slice(-3)))}`);
  });

  await check("ssh search: a content search finds the files grep finds on the server", async () => {
    await click(session, '[data-testid="search-target-contents"]');
    await click(session, 'input[data-testid="search-field"]');
    await press(session, "Control", "a");
    await typeText(session, "needle");
    const expected = nulSeparated(spawnSync("grep", ["-rlZ", "-e", "needle", "--", remote]).stdout.toString());
    const shown = await settled(`${expected.length} files`, `${expected.length} files`);
    expect(shown.summary === `${expected.length} files · ${expected.length} matching lines`, `summary ${shown.summary}`);
    await sameHits(expected, "grep");
  });

  await check("ssh search: closing the search shows the remote folder again", async () => {
    await click(session, '[data-testid="search-target-names"]');
    await click(session, '[data-testid="close-search"]');
    await until("the search closed", async () => (await state()) === null);
    await untilPane(session, "the remote folder shown", (p) => p.path === location && p.count === 4);
    // The flows after this one work on local folders.
    await openTyped(back);
    await untilPane(session, "a local folder", (p) => p.path === `local://${back}`);
  });
}
