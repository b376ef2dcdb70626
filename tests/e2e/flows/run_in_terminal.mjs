// Terminals started from the file view: F4 opens the desktop's terminal application in the folder,
// and "Run in Terminal" runs a Makefile target, and a script whose name holds quotes and "$(…)", in
// the tab's terminal.
import fs from "node:fs";
import path from "node:path";

import { check, click, ensureWindow, expect, home, press, typeText, until, untilPane, windowHelpers } from "../harness.mjs";

export default async function runInTerminal(t) {
  // The flow before closed the window.
  await ensureWindow(t);
  const h = windowHelpers(t);
  const run = (script, ...args) => t.session.run(script, ...args);

  const dir = path.join(home, "run here");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "Makefile"), "hello:\n\t@echo made-$$((6*7))\n.PHONY: hello\n");
  const script = "say 'hi' $(touch pwned).sh";
  fs.writeFileSync(path.join(dir, script), '#!/bin/sh\necho "said-$((5*5))"\n', { mode: 0o755 });
  // The desktop's terminal application: this one notes the folder it was started in.
  const opened = path.join(home, "terminal-started-in");
  const bin = path.join(home, ".local", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "x-terminal-emulator"), `#!/bin/sh\npwd -P > '${opened}'\n`, { mode: 0o755 });

  // Opens the menu of an entry from the keyboard and chooses "Run in Terminal".
  const runInTerminalOf = async (name) => {
    await h.selectEntry(name);
    await press(t.session, "Shift", "F10");
    await until("the entry's menu", h.openMenu);
    await until("Run in Terminal in the menu", () =>
      run(`return !!document.querySelector('[data-testid="popup-menu"] [data-label="Run in Terminal"]');`),
    );
    await click(t.session, '[data-testid="popup-menu"] [data-label="Run in Terminal"]');
  };

  await check("F4 opens the desktop's terminal application in the pane's folder", async () => {
    if (await run(`return document.querySelectorAll('.pane-column').length === 2;`)) {
      await h.activeView();
      await press(t.session, "F3");
      await until("one pane", () => run(`return document.querySelectorAll('.pane-column').length === 1;`));
    }
    // A restored terminal may take the focus while the new window settles: ask until the entry opens.
    await untilPane(t.session, "the window's view", (p) => !!p.path);
    await until("the location entry focused", async () => {
      await h.activeView();
      await press(t.session, "Control", "l");
      return (await h.focusedTestId()) === "path-input";
    });
    await typeText(t.session, dir);
    await press(t.session, "Enter");
    await untilPane(t.session, "the folder", (p) => p.path === `local://${dir}` && p.drawn === 2 && p.focusInView);
    await press(t.session, "F4");
    const started = await until("the terminal application", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"));
    expect(started.trim() === fs.realpathSync(dir), `started in ${started}`);
  });

  await check("Run in Terminal on a Makefile lists its targets and runs the chosen one in the tab's terminal", async () => {
    await runInTerminalOf("Makefile");
    const targets = await until("the targets", () =>
      run(`
        const items = [...document.querySelectorAll('[data-testid="popup-submenu"] [data-testid="menu-item"]')];
        return items.length > 0 && !items.some((i) => i.dataset.label === "Loading…") ? items.map((i) => i.dataset.label) : null;
      `),
    );
    expect(JSON.stringify(targets) === JSON.stringify(["make", "make hello"]), `targets ${JSON.stringify(targets)}`);
    await click(t.session, '[data-testid="popup-submenu"] [data-label="make hello"]');
    await h.menuClosed();
    await h.untilTerminalScreen("the target's output", /^made-42\s*$/m);
  });

  await check("Run in Terminal on a script named with quotes and $(…) runs that script and nothing else", async () => {
    await runInTerminalOf(script);
    await h.menuClosed();
    await h.untilTerminalScreen("the script's output", /^said-25\s*$/m);
    const left = fs.readdirSync(dir).sort();
    expect(JSON.stringify(left) === JSON.stringify(["Makefile", script]), `in the folder ${JSON.stringify(left)}`);
    expect(!fs.existsSync(path.join(home, "pwned")), "a file was made from the script's name");
  });
}
