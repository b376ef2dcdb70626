// Opening entries with their applications: Enter and double click start a file's default application
// (a stub that records its arguments), a folder opens in the tab, several selected files open
// together, the Open With dialog lists the applications for a mixed selection and makes one the
// default, and an application that cannot start gives a failure notice.
import fs from "node:fs";
import path from "node:path";
import { activePane, check, configHome, dataHome, expect, press, sleep, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function opening(t) {
  const { session } = t;
  const { openTyped, selectEntry } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "to open");
  const records = path.join(work, "open-records");
  fs.mkdirSync(path.join(dir, "sub"), { recursive: true });
  fs.mkdirSync(records, { recursive: true });
  for (const n of ["a.txt", "b.png", "c.csv"]) fs.writeFileSync(path.join(dir, n), n);
  const stub = path.join(work, "stub-app");
  fs.writeFileSync(
    stub,
    `#!/bin/sh\nt=$(mktemp '${records}/.part.XXXXXX')\nfor a in "$@"; do printf '%s\\0' "$a" >> "$t"; done\nmv "$t" '${records}'/run."\${t##*.}"\n`,
    { mode: 0o755 },
  );
  const apps = path.join(dataHome, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const entry = (id, name, exec, types) =>
    fs.writeFileSync(path.join(apps, id), `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\nMimeType=${types}\n`);
  entry("stub-text.desktop", "Stub Text", `${stub} --text %F`, "text/plain;");
  entry("stub-image.desktop", "Stub Image", `${stub} --image %f`, "image/png;");
  entry("stub-any.desktop", "Stub Any", `${stub} --any %F`, "text/plain;image/png;");
  entry("broken.desktop", "Broken", "/nonexistent/program %f", "text/csv;");
  fs.mkdirSync(configHome, { recursive: true });
  fs.writeFileSync(
    path.join(configHome, "mimeapps.list"),
    "[Default Applications]\ntext/plain=stub-text.desktop;\nimage/png=stub-image.desktop;\ntext/csv=broken.desktop;\n",
  );
  const runs = () =>
    fs
      .readdirSync(records)
      .filter((n) => n.startsWith("run."))
      .map((n) => fs.readFileSync(path.join(records, n), "utf8").split("\0").filter(Boolean).join(" "))
      .sort();
  const clear = () => fs.readdirSync(records).forEach((n) => fs.rmSync(path.join(records, n)));
  const at = (n) => path.join(dir, n);
  const started = (want) =>
    until(`started ${JSON.stringify(want)}`, () => (JSON.stringify(runs()) === JSON.stringify(want) ? true : null));
  const doubleClick = (name) =>
    run(
      `const el = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].find((e) => e.dataset.name === arguments[0]);
       el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`,
      name,
    );

  await check("Enter and a double click open a file with its default application", async () => {
    await press(session, "Escape");
    await openTyped(dir);
    await untilPane(session, "the folder to open from", (p) => p.path === `local://${dir}` && p.drawn === 4 && p.focusInView);
    await selectEntry("a.txt");
    await press(session, "Enter");
    await started([`--text ${at("a.txt")}`]);
    clear();
    await doubleClick("b.png");
    await started([`--image ${at("b.png")}`]);
    clear();
  });

  await check("several selected files open together, each with its application", async () => {
    await selectEntry("a.txt");
    // b.png follows a.txt: to the right in the grid, below in the lists.
    await press(session, "Shift", (await activePane(session)).mode === "grid" ? "ArrowRight" : "ArrowDown");
    await untilPane(session, "two selected", (p) => p.selected.length === 2);
    await press(session, "Enter");
    await started([`--image ${at("b.png")}`, `--text ${at("a.txt")}`].sort());
    clear();
  });

  await check("Open With lists the applications for a mixed selection and makes one the default", async () => {
    await run(`
      const el = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].find((e) => e.dataset.name === 'a.txt');
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 5, clientY: r.top + 5 }));`);
    const submenu = await until("the Open With entry", () =>
      run(`return [...document.querySelectorAll('[data-testid="menu-submenu"]')].find((e) => e.dataset.label === 'Open With') ? true : null;`),
    );
    expect(submenu, "no Open With submenu");
    await press(session, "Escape");
    // The dialog from the submenu's last entry, for both files.
    await run(`
      const el = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].find((e) => e.dataset.name === 'a.txt');
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 5, clientY: r.top + 5 }));`);
    await until("the submenu opened", () =>
      run(`
        const s = [...document.querySelectorAll('[data-testid="menu-submenu"]')].find((e) => e.dataset.label === 'Open With');
        if (!s) return null;
        s.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
        s.click();
        const other = [...document.querySelectorAll('[data-testid="menu-item"]')].find((e) => e.dataset.label === 'Other Application…');
        if (!other) return null;
        other.click();
        return true;`),
    );
    const rows = await until("the dialog's applications", () =>
      run(`
        const rows = [...document.querySelectorAll('[data-testid="open-with-row"]')].map((r) => r.dataset.id);
        return rows.length ? rows : null;`),
    );
    expect(JSON.stringify(rows) === JSON.stringify(["stub-any.desktop"]), `recommended for both: ${rows}`);
    const title = await run(`return document.querySelector('[data-testid="open-with-dialog"] .mantine-Modal-title')?.textContent ?? null;`);
    expect(title === "Open 2 Items With", `title ${title}`);
    await run(`document.querySelector('[data-testid="open-with-make-default"] input, [data-testid="open-with-make-default"]').click();`);
    await run(`document.querySelector('[data-testid="open-with-open"]').click();`);
    await started([`--any ${at("a.txt")} ${at("b.png")}`]);
    clear();
    const list = fs.readFileSync(path.join(configHome, "mimeapps.list"), "utf8");
    expect(list.includes("text/plain=stub-any.desktop;stub-text.desktop;"), `mimeapps.list:\n${list}`);
  });

  await check("an application that cannot start gives a failure notice, and a folder opens in the tab", async () => {
    await selectEntry("c.csv");
    await press(session, "Enter");
    const notice = await until("the failure notice", () =>
      run(`
        const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('c.csv'));
        return n ? n.textContent : null;`),
    );
    expect(notice.includes("cannot open c.csv: cannot start /nonexistent/program"), `notice ${notice}`);
    await sleep(200);
    expect(runs().length === 0, `started ${runs()}`);
    await doubleClick("sub");
    await untilPane(session, "the folder opened in the tab", (p) => p.path === `local://${path.join(dir, "sub")}`);
  });
}
