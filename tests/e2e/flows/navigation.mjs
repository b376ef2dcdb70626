// Moving around with the keyboard: opening folders, going up, back and forward, the views, selecting,
// a folder of 100,000 entries and the path bar.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  BIG_FOLDER_TIMEOUT,
  STEP_TIMEOUT,
  activePane,
  check,
  click,
  drawnAt,
  env,
  exe,
  expect,
  here,
  home,
  nameOrder,
  out,
  press,
  startRecorder,
  track,
  typeText,
  until,
  untilPane,
  waitExit,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function navigation(t) {
  const { session } = t;
  const { activeView, focusedTestId } = windowHelpers(t);
  await check("keyboard: open a folder, go up (the folder left is selected), back and forward", async () => {
    const start = await untilPane(session, "the home folder in a focused view", (p) => p.path === `local://${home}` && p.drawn > 0 && p.focusInView);
    expect(start.mode === "grid", `view mode ${start.mode}`);
    await press(session, "Home");
    await untilPane(session, "the cursor on Documents", (p) => p.cursor === "Documents" && p.selected.includes("Documents"));
    await press(session, "Enter");
    await untilPane(session, "Documents opened", (p) => p.path === `local://${home}/Documents` && p.drawn === 1);
    await press(session, "Backspace");
    const up = await untilPane(session, "back in home", (p) => p.path === `local://${home}` && p.drawn > 1);
    await untilPane(session, "Documents selected after going up", (p) => p.selected.length === 1 && p.selected[0] === "Documents" && p.cursor === "Documents");
    expect(up.focusInView, "the view lost the focus");
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in Documents", (p) => p.path === `local://${home}/Documents`);
    await press(session, "Alt", "ArrowRight");
    await untilPane(session, "forward in home", (p) => p.path === `local://${home}`);
    await press(session, "Alt", "ArrowUp");
    await untilPane(session, "the parent of home with the home folder selected", (p) => p.path === `local://${path.dirname(home)}` && p.selected[0] === path.basename(home));
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in home again", (p) => p.path === `local://${home}`);
  });

  await check("keyboard: switch views", async () => {
    for (const [key, mode] of [["2", "list"], ["3", "compact"], ["4", "columns"], ["1", "grid"]]) {
      await press(session, "Control", key);
      await untilPane(session, `the ${mode} view`, (p) => p.mode === mode && p.drawn > 0);
    }
    // The column view shows the home folder's parents as columns.
    await press(session, "Control", "4");
    const columns = await until("side columns", () =>
      session.run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="miller-side"]').length;`),
    );
    expect(columns === home.split("/").length - 1, `${columns} side columns for ${home}`);
    await press(session, "Control", "2");
    await untilPane(session, "the list view", (p) => p.mode === "list");
  });

  await check("keyboard: select with Shift and Ctrl", async () => {
    // Folders first, then files by name: Documents, alpha, beta, delta, gamma, notes.
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}` && p.focusInView);
    await press(session, "Home");
    await press(session, "ArrowDown");
    await untilPane(session, "alpha.txt", (p) => p.cursor === "alpha.txt");
    await press(session, "Shift", "ArrowDown");
    await press(session, "Shift", "ArrowDown");
    let p = await untilPane(session, "three selected", (p) => p.selected.length === 3);
    expect(JSON.stringify(p.selected) === JSON.stringify(["alpha.txt", "beta.txt", "delta.txt"]), `selected ${p.selected}`);
    // The free space of the folder's volume follows when the core reports it.
    expect(/^3 other items selected \(26 bytes\)(, Free space: .+)?$/.test(p.status), `status ${p.status}`);
    // Ctrl moves the cursor alone; Ctrl+Space adds the cursor entry.
    await press(session, "Control", "ArrowDown");
    await press(session, "Control", "ArrowDown");
    await untilPane(session, "the cursor on notes.txt", (p) => p.cursor === "notes.txt" && p.selected.length === 3);
    await press(session, "Control", "Space");
    p = await untilPane(session, "four selected", (p) => p.selected.length === 4);
    expect(p.selected.includes("notes.txt") && !p.selected.includes("gamma.txt"), `selected ${p.selected}`);
    // Shift extends from the anchor (notes.txt) up to Documents.
    await press(session, "Shift", "Home");
    p = await untilPane(session, "all entries selected", (p) => p.selected.length === 6);
    await press(session, "ArrowDown");
    p = await untilPane(session, "a plain move selects one", (p) => p.selected.length === 1);
    expect(p.selected[0] === "alpha.txt", `selected ${p.selected}`);
    // Typing filters the names; Backspace edits the filter, Escape clears it.
    await press(session, "t");
    await press(session, "a");
    p = await untilPane(session, "the names containing \"ta\"", (p) => p.drawn === 2);
    expect(p.selected.length === 1 && p.selected[0] === "beta.txt", `selected ${p.selected}`);
    const filterText = () =>
      session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="filter-input"]')?.value ?? null;`);
    await press(session, "Backspace");
    // Every name here contains "t".
    await untilPane(session, "the names containing \"t\"", (p) => p.drawn === 6 && p.path === `local://${home}`);
    expect((await filterText()) === "t", `filter ${await filterText()}`);
    await press(session, "Escape");
    await until("the filter cleared", async () => (await filterText()) === null);
    p = await activePane(session);
    expect(p.path === `local://${home}` && p.drawn === 6, `after Escape ${JSON.stringify(p)}`);
  });

  await check("a folder of 100,000 entries appears, sorts by name, size and date as the listing order says, and scrolls", async () => {
    const N = 100_000;
    const big = path.join(work, "big");
    fs.mkdirSync(big);
    const base = Date.UTC(2020, 0, 1) / 1000;
    for (let i = 0; i < N; i++) {
      const fd = fs.openSync(path.join(big, `f-${String(i).padStart(6, "0")}.dat`), "w");
      // Sparse files: distinct sizes and times in orders of their own.
      fs.ftruncateSync(fd, (i * 7919) % 100_003);
      const t = base + ((i * 104_729) % 100_019);
      fs.futimesSync(fd, t, t);
      fs.closeSync(fd);
    }
    await startRecorder(session, `local://${big}`, N);
    const started = Date.now();
    const launch = track(spawn(exe, [big], { env, stdio: ["ignore", "inherit", "inherit"] }));
    const exit = await waitExit(launch, STEP_TIMEOUT);
    expect(exit.code === 0, `the launch with the folder ended with ${JSON.stringify(exit)}`);
    const seen = await until("the complete listing", () => session.run("return window.__listingSeen ?? null;"), BIG_FOLDER_TIMEOUT);
    console.log(`     launch with the folder: first rows after ${seen.first - started} ms, complete listing after ${seen.complete - started} ms (${seen.rows} rows drawn, status "${seen.status}")`);
    expect(seen.rows < 400, `${seen.rows} rows drawn for ${N} entries`);
    expect(/^100[,.\s\u00a0\u202f]?000 items/.test(seen.status), `status ${seen.status}`);

    // The entries as find sees them on disk (the view holds the core's N entries: the recorder waited
    // for its count), put in the listing order by the test itself. (Handing the core's own list of N
    // entries through the page and the driver took longer than a script may on a loaded machine.)
    const listed = spawnSync("find", [big, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%s\\t%T@\\n"], { encoding: "utf8", maxBuffer: 64 << 20 });
    const disk = listed.stdout
      .split("\n")
      .filter(Boolean)
      .map((line) => line.split("\t"))
      .map(([name, size, modified]) => [name, Number(size), Number(modified)]);
    expect(listed.status === 0 && disk.length === N, `find ended with ${listed.status} and listed ${disk.length} entries`);
    const byName = [...disk].sort((a, b) => nameOrder(a[0], b[0])).map((e) => e[0]);
    const bySize = [...disk].sort((a, b) => a[1] - b[1] || nameOrder(a[0], b[0])).map((e) => e[0]);
    const byDate = [...disk].sort((a, b) => a[2] - b[2] || nameOrder(a[0], b[0])).map((e) => e[0]);

    await untilPane(session, "the list view of the big folder", (p) => p.mode === "list");

    const samples = async (order, label) => {
      const probe = await drawnAt(session, 0);
      const rowHeight = (probe.scrollHeight - 31 - 16) / N;
      for (const at of [0, 1234, 50_000, 77_777, N - 1]) {
        const shot = await drawnAt(session, Math.max(0, at * rowHeight - 100));
        expect(shot.rows.length > 0 && shot.rows.length < 120, `${label}: ${shot.rows.length} rows drawn at ${at}`);
        const hit = shot.rows.find(([i]) => i === at);
        expect(hit, `${label}: entry ${at} not drawn (rows ${shot.rows[0]?.[0]}..${shot.rows.at(-1)?.[0]})`);
        for (const [i, name] of shot.rows) expect(order[i] === name, `${label}: entry ${i} is ${name}, the listing order has ${order[i]}`);
      }
    };
    await samples(byName, "by name");
    const clickHeader = async (column) => {
      const el = await session.post("/element", { using: "css selector", value: `[data-testid^="pane-"][data-active="true"] [data-testid="header-${column}"]` });
      await session.post(`/element/${Object.values(el)[0]}/click`);
    };
    await clickHeader("size");
    await until("sorted by size", async () => (await drawnAt(session, 0)).rows[0]?.[1] === bySize[0]);
    await samples(bySize, "by size");
    await clickHeader("modified");
    await until("sorted by date", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byDate[0]);
    await samples(byDate, "by date");
    await clickHeader("modified");
    await until("sorted by date, descending", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byDate[N - 1]);
    await clickHeader("name");
    await until("sorted by name", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byName[0]);

    // Keyboard movement to the end scrolls there.
    await session.run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').focus();`);
    // With no cursor the first key puts it on the first entry; End then goes to the last.
    await session.run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').focus();`);
    await press(session, "End");
    await press(session, "End");
    const end = await untilPane(session, "the cursor on the last entry", (p) => p.cursor === byName[N - 1]);
    expect(end.drawn < 120, `${end.drawn} rows drawn at the end`);

    // Opened from its parent with the keyboard, the listing streams in.
    await press(session, "Backspace");
    await untilPane(session, "the parent with the big folder selected", (p) => p.path === `local://${work}` && p.selected[0] === "big");
    await startRecorder(session, `local://${big}`, N);
    const opened = Date.now();
    await press(session, "Enter");
    const again = await until("the complete listing", () => session.run("return window.__listingSeen ?? null;"), BIG_FOLDER_TIMEOUT);
    console.log(`     Enter on the folder: first rows after ${again.first - opened} ms, complete listing after ${again.complete - opened} ms`);
    const png = Buffer.from(await session.get("/screenshot"), "base64");
    fs.writeFileSync(path.join(out, "window-big-folder.png"), png);
  });

  await check("keyboard: the path bar completes with Tab and opens the completed folder", async () => {
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, `${home}/Docu`);
    await until("the suggestion of Documents", () =>
      session.run(`return [...document.querySelectorAll('[data-testid="path-suggestion"]')].some((o) => o.dataset.path === arguments[0]);`, `local://${home}/Documents`),
    );
    await press(session, "Tab");
    const value = await until("the completed text", async () => {
      const v = await session.run(`return document.querySelector('[data-testid="path-input"]')?.value ?? null;`);
      return v && v.replace(/\/$/, "").endsWith("/Documents") ? v : null;
    });
    expect(value.includes(home), `completed to ${value}`);
    await press(session, "Enter");
    const p = await untilPane(session, "Documents opened from the path bar", (p) => p.path === `local://${home}/Documents`);
    await until("the view focused", async () => (await activePane(session)).focusInView);
    expect(p.drawn === 1, `${p.drawn} entries drawn in Documents`);
  });
}
