// Terminals in the bottom panel: a shell that runs what is typed, follows the panel's size, takes
// dropped files as quoted paths, comes back after a restart, and a tab with a running program that
// asks before it closes.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { STEP_TIMEOUT, check, click, env, expect, here, home, newSession, press, processEnded, sockets, track, typeText, until, untilFirstView, untilRunning, waitExit, windowHelpers } from "../harness.mjs";

export default async function terminals(t) {
  // The flow before may have closed the window: start one.
  if (sockets().length === 0) {
    await t.session.close();
    t.session = await newSession();
    await until("the window's hand-off socket", () => sockets().length === 1);
  }
  const h = windowHelpers(t);
  const run = (script, ...args) => t.session.run(script, ...args);
  // The visible lines of the active pane's terminal, as xterm drew them.
  const screen = () =>
    run(`
      const rows = document.querySelector('[data-testid="bottom-panel"] .xterm-rows');
      return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ")).join("\\n") : null;
    `);
  const untilScreen = (what, pattern) =>
    until(what, async () => {
      const s = await screen();
      return s && pattern.test(s) ? s : null;
    });
  const focusTerminal = () => run(`document.querySelector('[data-testid="bottom-panel"] .xterm-helper-textarea')?.focus();`);
  const typeLine = async (line) => {
    await focusTerminal();
    await typeText(t.session, line);
    await press(t.session, "Enter");
  };

  // Focuses the active pane's file view once it is drawn.
  const focusView = () =>
    until("the file view focused", () =>
      run(`
        const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
        v?.focus();
        return !!v && document.activeElement === v;
      `),
    );

  await check("the bottom panel opens a shell that runs what is typed", async () => {
    // One pane, so that split view narrows it later.
    if (await run(`return document.querySelectorAll('.pane-column').length === 2;`)) {
      await focusView();
      await press(t.session, "F3");
      await until("one pane", () => run(`return document.querySelectorAll('.pane-column').length === 1;`));
    }
    // The dialogs' code is fetched in idle time, the terminal emulator's only once a terminal shows (the
    // loader links a fetched chunk's style sheet into the page).
    const emulatorLinked = () =>
      run(`return [...document.querySelectorAll('link')].some((l) => l.href.includes('/assets/TerminalSessions-'));`);
    await until("the dialogs' chunks linked", () =>
      run(`return [...document.querySelectorAll('link')].some((l) => l.href.includes('/assets/SshModal-'));`),
    );
    expect(!(await emulatorLinked()), "the terminal emulator was fetched before a terminal was shown");
    await focusView();
    await press(t.session, "Control", "j");
    await until("the terminal", () => run(`return !!document.querySelector('[data-testid="bottom-panel"] .xterm-rows');`));
    expect(await emulatorLinked(), "the terminal emulator's styles are not linked");
    await until("the shell's prompt", async () => ((await screen()) ?? "").trim().length > 0);
    await typeLine("echo out-$((6*7))");
    await untilScreen("the command's output", /^out-42\s*$/m);
    // The window's own tuning of its web view stays out of the shell's environment.
    await typeLine("echo jsc-${JSC_heapGrowthMaxIncrease-unset}");
    await untilScreen("the shell's environment", /^jsc-unset\s*$/m);
  });

  await check("the shell sees the panel's width: tput cols changes when the pane narrows", async () => {
    await typeLine("echo cols-$(tput cols)");
    const wide = Number((await untilScreen("the first width", /^cols-(\d+)/m)).match(/^cols-(\d+)/m)[1]);
    await focusView();
    await press(t.session, "F3");
    await until("split view", () => run(`return document.querySelectorAll('.pane-column').length === 2;`));
    await typeLine("clear; echo cols-$(tput cols)");
    const narrow = await until("a narrower width", async () => {
      const m = ((await screen()) ?? "").match(/^cols-(\d+)/m);
      return m && Number(m[1]) < wide ? Number(m[1]) : null;
    });
    expect(narrow > 10 && narrow < wide, `widths ${wide} then ${narrow}`);
    await focusView();
    await press(t.session, "F3");
    await until("one pane", () => run(`return document.querySelectorAll('.pane-column').length === 1;`));
  });

  await check("a file dropped from another application is typed as its quoted path", async () => {
    const dropped = path.join(home, "drop me.txt");
    fs.writeFileSync(dropped, "x");
    await typeLine("clear");
    const at = await run(`
      const r = document.querySelector('[data-testid="terminal-slot"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    `);
    const source = track(
      spawn("/usr/bin/python3", [path.join(here, "drag_source.py"), dropped, String(at.x), String(at.y)], { env, stdio: ["ignore", "inherit", "inherit"] }),
    );
    const ended = await waitExit(source, STEP_TIMEOUT);
    expect(ended.code === 0, `the drag source ended with ${JSON.stringify(ended)}`);
    const quoted = `'${dropped}' `;
    const s = await untilScreen("the quoted path on the command line", new RegExp(quoted.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")));
    expect(s.includes(quoted), s);
    // The path is typed, not run: finish the line as a command of our own.
    await focusTerminal();
    await press(t.session, "Control", "u");
  });

  await check("closing a tab whose terminal runs a program asks first", async () => {
    // A single tab shows no strip.
    const count = async () => Math.max(1, (await h.tabsOf(await activeSide())).length);
    const before = await count();
    await focusView();
    await press(t.session, "Control", "t");
    await until("the new tab", async () => (await count()) === before + 1);
    await focusView();
    await press(t.session, "Control", "j");
    await until("its terminal", () => run(`return !!document.querySelector('[data-testid="bottom-panel"] .xterm-rows');`));
    await until("its prompt", async () => ((await screen()) ?? "").trim().length > 0);
    await typeLine("sleep 300");
    await untilRunning("sleep running in the terminal", "sleep", "300");
    await focusView();
    await press(t.session, "Control", "w");
    const c = await h.openConfirmation("the confirmation");
    expect(c.title === "End running programs?", `title ${c.title}`);
    expect(c.message === "Programs may still be running in the terminals of this tab. All of their shells and programs will end.", `message ${c.message}`);
    expect(c.button === "End and continue", `button ${c.button}`);
    await press(t.session, "Escape");
    await h.closedConfirmation();
    expect((await count()) === before + 1, "the tab closed without confirmation");
    await focusView();
    await press(t.session, "Control", "w");
    await h.openConfirmation("the confirmation again");
    await click(t.session, '[data-testid="confirm-ok"]');
    await until("the tab closed", async () => (await count()) === before);
  });

  await check("after a restart the tab's terminals come back as the session kept them", async () => {
    // A second terminal in the remaining tab, then the window closes as the user closes it.
    // The shown tab may be another than the one with the terminal: new terminals until it has two.
    const terminalCount = () =>
      run(`
        const listed = document.querySelectorAll('.terminal-tabs [role="tab"]').length;
        return listed || (document.querySelector('[data-testid="bottom-panel"] .xterm-rows') ? 1 : 0);
      `);
    for (let n = await terminalCount(); n < 2; n = await terminalCount()) {
      await focusView();
      await press(t.session, "Control", "Shift", "j");
      await until("one terminal more", async () => (await terminalCount()) === n + 1);
    }
    await until("two terminals listed", () => run(`return document.querySelectorAll('.terminal-tabs [role="tab"]').length === 2;`));
    await until("the new shell's prompt", async () => ((await screen()) ?? "").trim().length > 0);
    await typeLine("echo before-restart");
    await untilScreen("the output", /^before-restart\s*$/m);
    const pid = Number(sockets()[0].split(".")[0]);
    await click(t.session, '[data-testid="window-close"]');
    await until("the window's process to end", () => processEnded(pid), 30_000);
    await t.session.close();
    t.session = await newSession();
    await untilFirstView(t.session);
    const restored = await until("the restored terminal list", () =>
      run(`
        const tabs = [...document.querySelectorAll('.terminal-tabs [role="tab"]')];
        return tabs.length ? tabs.map((b) => b.getAttribute('aria-label')) : null;
      `),
    ).catch(async (e) => {
      const panel = await run(`return document.querySelector('[data-testid="bottom-panel"]')?.outerHTML.slice(0, 300) ?? null;`).catch(String);
      throw new Error(`${e.message}; the bottom panel ${JSON.stringify(panel)}`);
    });
    expect(restored.length === 2, `terminals ${JSON.stringify(restored)}`);
    await untilScreen("the kept text and the note", /before-restart[\s\S]*Restored from the last session\./);
    await typeLine("echo after-restart");
    await untilScreen("a live shell", /^after-restart\s*$/m);
  });

  async function activeSide() {
    return run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
  }
}
