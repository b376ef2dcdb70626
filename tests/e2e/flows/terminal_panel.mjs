// The bottom panel around the terminals: a tab switch pressed inside a terminal carries the keyboard to
// the new tab's terminal (or its file view when its panel shows none), the panel can span both panes
// and come back, and the terminal draws in the window theme's colours.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { SESSION_TIMEOUT, check, click, configHome, expect, home, newSession, press, processEnded, readSettings, sockets, typeText, until, untilFirstView, untilPane, untilTaken, windowHelpers } from "../harness.mjs";

// Ctrl+PageUp and Ctrl+PageDown: the previous and the next tab.
const PAGE_UP = "\uE00E";
const PAGE_DOWN = "\uE00F";

export default async function terminalPanel(t) {
  if (sockets().length === 0) {
    await t.session.close();
    t.session = await newSession();
    await until("the window's hand-off socket", () => sockets().length === 1);
  }
  const h = windowHelpers(t);
  const run = (script, ...args) => t.session.run(script, ...args);
  // The shown bottom panel (one pane, or the active pane's in split view).
  const PANEL = `(document.querySelector('[data-testid^="pane-"][data-active="true"]')?.closest('.pane-column')?.querySelector('[data-testid="bottom-panel"]') ?? document.querySelector('.shell__main > [data-testid="bottom-panel"]'))`;
  const screen = () =>
    run(`
      const rows = ${PANEL}?.querySelector('.xterm-rows');
      return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ")).join("\\n") : null;
    `);
  const untilScreen = (what, pattern) =>
    until(what, async () => {
      const s = await screen();
      return s && pattern.test(s) ? s : null;
    });
  const activeTab = () =>
    run(`
      const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
      return pane?.querySelector('[data-testid="tab"][data-active="true"]')?.dataset.tabId ?? null;
    `);
  const panelTab = () => run(`return ${PANEL}?.dataset.tab ?? null;`);
  const focusInTerminal = () => run(`return !!document.activeElement?.closest('.bottom-panel__host');`);
  const viewFocused = () =>
    run(`return document.activeElement === document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');`);
  const focusView = () =>
    until("the file view focused", async () => {
      await h.activeView();
      return viewFocused();
    });
  const paneCount = () => run(`return document.querySelectorAll('.pane-column').length;`);
  const onePane = async () => {
    if ((await paneCount()) === 2) {
      await focusView();
      await press(t.session, "F3");
      await until("one pane", async () => (await paneCount()) === 1);
    }
  };
  // Opens a new tab with its terminal and runs `echo <word>` there.
  const tabWithTerminal = async (word) => {
    const before = await activeTab();
    await focusView();
    await press(t.session, "Control", "t");
    await until("the new tab", async () => {
      const now = await activeTab();
      return now && now !== before ? now : null;
    });
    await focusView();
    await press(t.session, "Control", "j");
    await until("its terminal", () => run(`return !!${PANEL}?.querySelector('.xterm-rows');`));
    await until("its prompt", async () => ((await screen()) ?? "").trim().length > 0);
    await until("the terminal focused", focusInTerminal);
    await typeText(t.session, `echo in-${word}`);
    await press(t.session, "Enter");
    await untilScreen(`the output in ${word}`, new RegExp(`^in-${word}\\s*$`, "m"));
    return activeTab();
  };
  const madeTabs = [];

  await check("a tab switch pressed in a terminal carries the keyboard to the new tab's terminal or its file view", async () => {
    await onePane();
    const b = await tabWithTerminal("b");
    const c = await tabWithTerminal("c");
    madeTabs.push(b, c);
    // C's panel hides with the key from inside its terminal; the file view takes the keyboard.
    await press(t.session, "Control", "j");
    await until("C's panel hidden", async () => (await panelTab()) === null);
    await until("C's file view focused", viewFocused);
    // From B's terminal to C, whose panel shows nothing: the file view.
    await press(t.session, "Control", PAGE_UP);
    await until("tab B shown", async () => (await activeTab()) === b);
    await until("B's terminal", async () => (await panelTab()) === b);
    await run(`${PANEL}?.querySelector('.xterm-helper-textarea')?.focus();`);
    await until("B's terminal focused", focusInTerminal);
    await press(t.session, "Control", PAGE_DOWN);
    await until("tab C shown", async () => (await activeTab()) === c);
    await until("C's file view focused after the switch", viewFocused);
    // C's terminal again, then from it to B, whose panel shows its terminal: typing goes on there.
    await press(t.session, "Control", "j");
    await until("C's terminal back", async () => (await panelTab()) === c);
    await until("C's terminal focused", focusInTerminal);
    await press(t.session, "Control", PAGE_UP);
    await until("tab B shown again", async () => (await activeTab()) === b);
    await until("B's panel", async () => (await panelTab()) === b);
    await until("B's terminal focused after the switch", focusInTerminal);
    await typeText(t.session, "echo typed-$((40+2))");
    await press(t.session, "Enter");
    const s = await untilScreen("the typed line's output in B", /^typed-42\s*$/m);
    expect(/^in-b\s*$/m.test(s) && !/^in-c\s*$/m.test(s), `B's screen: ${s}`);
  });

  await check("the panel spans both panes and comes back below its pane", async () => {
    await focusView();
    await press(t.session, "F3");
    await until("split view", async () => (await paneCount()) === 2);
    if ((await panelTab()) === null) {
      await focusView();
      await press(t.session, "Control", "j");
    }
    await until("the panel below its pane", () => run(`return !!document.querySelector('.pane-column [data-testid="bottom-panel"] .xterm-rows');`));
    const cols = async (what) => {
      await run(`${PANEL}?.querySelector('.xterm-helper-textarea')?.focus();`);
      await typeText(t.session, "clear; echo cols-$(tput cols)");
      await press(t.session, "Enter");
      return Number((await untilScreen(what, /^cols-\d+/m)).match(/^cols-(\d+)/m)[1]);
    };
    const narrow = await cols("the width below one pane");
    await click(t.session, '[data-testid="bottom-panel"] [data-testid="panel-placement"]');
    const spans = await until("the panel below both panes", () =>
      run(`
        const panel = document.querySelector('.shell__main > [data-testid="bottom-panel"]');
        if (!panel || document.querySelector('.pane-column [data-testid="bottom-panel"]')) return null;
        const panes = document.querySelector('[data-testid="panes"]').getBoundingClientRect();
        const r = panel.getBoundingClientRect();
        return { left: r.left - panes.left, width: r.width - panes.width, label: panel.querySelector('[data-testid="panel-placement"]').getAttribute('aria-label') };
      `),
    );
    expect(Math.abs(spans.left) <= 1 && Math.abs(spans.width) <= 1, `panel against panes ${JSON.stringify(spans)}`);
    expect(spans.label === "Move below each pane", `button ${spans.label}`);
    await until("the setting written", () => readSettings()?.terminalPlacement === "full");
    const wide = await until("a wider terminal", async () => {
      const n = await cols("the width below both panes");
      return n > narrow ? n : null;
    });
    expect(wide > narrow, `columns ${narrow} then ${wide}`);
    await click(t.session, '[data-testid="bottom-panel"] [data-testid="panel-placement"]');
    await until("the panel below its pane again", () =>
      run(`return !!document.querySelector('.pane-column [data-testid="bottom-panel"]') && !document.querySelector('.shell__main > [data-testid="bottom-panel"]');`),
    );
    await until("the setting written back", () => readSettings()?.terminalPlacement === "pane");
    await onePane();
  });

  await check("the terminal draws in the theme's colours, on the GPU or, without WebGL, in the page", async () => {
    await run(`${PANEL}?.querySelector('.xterm-helper-textarea')?.focus();`);
    await typeText(t.session, "clear; printf '\\033[31mred-%s\\033[0m\\n' text");
    await press(t.session, "Enter");
    const drawn = await until("the red text", () =>
      run(`
        const panel = ${PANEL};
        const host = panel?.querySelector('.bottom-panel__host');
        if (!host) return null;
        const renderer = host.dataset.renderer;
        if (renderer === "webgl") return { renderer };
        const span = [...host.querySelectorAll('.xterm-rows span')].find((s) => s.textContent.startsWith('red-text'));
        if (!span) return null;
        const style = getComputedStyle(panel);
        const probe = document.createElement('span');
        panel.appendChild(probe);
        const colour = (v) => {
          probe.style.color = v;
          return getComputedStyle(probe).color;
        };
        const out = {
          renderer,
          red: getComputedStyle(span).color,
          base: colour(style.getPropertyValue('--term-red')),
          accent: colour(style.getPropertyValue('--accent')),
        };
        probe.remove();
        return out;
      `),
    );
    expect(drawn.renderer === "dom" || drawn.renderer === "webgl", `renderer ${drawn.renderer}`);
    if (drawn.renderer === "dom") {
      const rgb = (s) => s.match(/[\d.]+/g).slice(0, 3).map(Number);
      const [red, base, accent] = [rgb(drawn.red), rgb(drawn.base), rgb(drawn.accent)];
      const want = base.map((v, i) => v + (accent[i] - v) * 0.12);
      expect(
        red.every((v, i) => Math.abs(v - want[i]) <= 2),
        `red drawn ${drawn.red}, theme red ${drawn.base}, accent ${drawn.accent}`,
      );
    }
  });

  // The tabs made here close again (their shells sit at the prompt: no question).
  await closeTabs();

  await check("the Info view shows the facts of the selected file as stat gives them", async () => {
    await h.openTyped(home);
    await untilPane(t.session, "the home folder", (p) => p.path === `local://${home}` && p.count > 0 && !/Loading/.test(p.status ?? ""));
    await h.selectEntry("notes.txt");
    await press(t.session, "Control", "i");
    const facts = await until("the file's facts", () =>
      run(`
        const view = ${PANEL}?.querySelector('[data-testid="info-view"]');
        if (!view) return null;
        const rows = Object.fromEntries([...view.querySelectorAll('.info-view__fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));
        return rows.Owner && rows.Owner !== "—" ? { name: view.querySelector('[data-testid="info-name"]').textContent, ...rows } : null;
      `),
    );
    const file = path.join(home, "notes.txt");
    const st = fs.statSync(file);
    const owner = execFileSync("stat", ["-c", "%U", file], { encoding: "utf8" }).trim();
    const octal = execFileSync("stat", ["-c", "%a", file], { encoding: "utf8" }).trim().padStart(3, "0");
    expect(facts.name === "notes.txt", `name ${facts.name}`);
    expect(facts.Size === `${st.size} bytes`, `size ${facts.Size}`);
    expect(facts.Owner.startsWith(owner), `owner ${facts.Owner}, stat ${owner}`);
    expect(facts.Permissions.endsWith(` ${octal}`), `permissions ${facts.Permissions}, stat ${octal}`);
    expect(facts.Where?.length > 0 && facts.Where !== "—", `where ${facts.Where}`);
    await press(t.session, "Control", "i");
    await until("the panel hidden", async () => (await panelTab()) === null);
  });

  await check("with the GPU setting on, a terminal draws with WebGL where the page has WebGL2, else in the page, and runs what is typed", async () => {
    // The setting is read when the window starts: the window starts again with it on.
    await restartWith({ terminalGpu: true });
    const webgl2 = await run(`return !!document.createElement('canvas').getContext('webgl2');`);
    // The restored terminal list may show the terminal by itself; else it is opened.
    const hostShown = () => run(`return !!${PANEL}?.querySelector('.bottom-panel__host');`);
    // A loaded machine may restore it only after the key that opens one: the key then hides it, and
    // is pressed again while no terminal shows.
    if (!(await until("a restored terminal", hostShown, 5_000).catch(() => false))) {
      await untilTaken(
        "a terminal in the panel",
        async () => {
          if (await hostShown()) return;
          await focusView();
          await press(t.session, "Control", "j");
        },
        hostShown,
        { wait: 10_000 },
      );
    }
    const drawn = await until("the terminal's renderer", () =>
      run(`
        const host = ${PANEL}?.querySelector('.bottom-panel__host');
        return host?.dataset.renderer ? { renderer: host.dataset.renderer, canvas: !!host.querySelector('canvas') } : null;
      `),
    );
    expect(drawn.renderer === (webgl2 ? "webgl" : "dom"), `renderer ${JSON.stringify(drawn)} with WebGL2 ${webgl2}`);
    if (webgl2) expect(drawn.canvas, "no canvas in the terminal");
    // A restored terminal starts at once; what it runs shows on disk.
    const mark = path.join(home, "gpu-terminal-check");
    fs.rmSync(mark, { force: true });
    await run(`${PANEL}?.querySelector('.xterm-helper-textarea')?.focus();`);
    await until("the terminal focused", focusInTerminal);
    await until("the shell", async () => {
      await typeText(t.session, `echo ran > '${mark}'`);
      await press(t.session, "Enter");
      return until("the file the shell wrote", () => fs.existsSync(mark), 5_000).catch(() => false);
    });
  });

  // The flows after this one read terminal screens from the page again.
  await restartWith({ terminalGpu: false });
  // The restored terminal may take the keyboard once it starts: its panel is put away, so that the next
  // flows begin in the file view.
  if (await until("a restored terminal", () => run(`return !!${PANEL}?.querySelector('.xterm-rows');`), 5_000).catch(() => false)) {
    await run(`${PANEL}?.querySelector('.xterm-helper-textarea')?.focus();`);
    await until("the restored terminal focused", focusInTerminal);
    await press(t.session, "Control", "j");
    await until("the panel put away", async () => (await panelTab()) === null);
  }
  await focusView();

  // Closes the window as the user does and starts it again with these settings changed.
  async function restartWith(settings) {
    const pid = Number(sockets()[0].split(".")[0]);
    await click(t.session, '[data-testid="window-close"]');
    await until("the window's process to end", () => processEnded(pid), 30_000);
    await t.session.close();
    const file = path.join(configHome, "tovrel", "settings.json");
    fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, "utf8")), ...settings }));
    t.session = await newSession();
    await until("the window's hand-off socket", () => sockets().length === 1, SESSION_TIMEOUT);
    await untilFirstView(t.session);
  }

  async function closeTabs() {
    for (const id of madeTabs.reverse()) {
      const shown = await run(`return !!document.querySelector('[data-testid="tab"][data-tab-id="${id}"]');`);
      if (!shown) continue;
      await click(t.session, `[data-testid="tab"][data-tab-id="${id}"]`);
      await until("the tab shown", async () => (await activeTab()) === id);
      await focusView();
      await press(t.session, "Control", "w");
      await until("the tab closed", () => run(`return !document.querySelector('[data-testid="tab"][data-tab-id="${id}"]');`));
    }
  }
}
