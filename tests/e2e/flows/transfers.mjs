// Transfers in split view: copying and moving to the other pane, the conflict review and each of its
// choices, the operations panel with pause, resume and cancel, the job history, and entries dragged
// with the real pointer onto a folder of the other pane (moved on the same disk, copied to another).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  STEP_TIMEOUT,
  check,
  click,
  dragUntil,
  env,
  expect,
  findIn,
  here,
  press,
  sleep,
  track,
  trashList,
  until,
  untilPane,
  waitExit,
  windowHelpers,
  work,
} from "../harness.mjs";

const F6 = "\uE036";

export default async function transfers(t) {
  const { session } = t;
  const { openTyped, selectEntry, openMenu, menuClosed, activeView } = windowHelpers(t);
  const root = path.join(work, "transfers");
  const src = path.join(root, "src");
  const dest = path.join(root, "dest");
  const usb = path.join(root, "usb");
  for (const d of [src, dest, usb, path.join(src, "box"), path.join(dest, "box")]) fs.mkdirSync(d, { recursive: true });
  const write = (file, text) => fs.writeFileSync(file, text);
  for (const n of ["alpha.txt", "beta.txt", "gamma.txt", "delta.txt", "epsilon.txt", "zeta.txt"]) write(path.join(src, n), `${n}\n`);
  write(path.join(src, "one.txt"), "new one\n");
  write(path.join(dest, "one.txt"), "old one\n");
  write(path.join(src, "box", "a"), "a from src\n");
  write(path.join(src, "box", "b"), "b from src\n");
  write(path.join(dest, "box", "b"), "b kept\n");
  write(path.join(dest, "box", "c"), "c kept\n");
  // Another device: a small tmpfs of this run's own mount namespace.
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", usb]);
  expect(mounted.status === 0, `mount ended with ${mounted.status}: ${mounted.stderr}`);
  fs.mkdirSync(path.join(usb, "stick"));

  const run = (script, ...args) => session.run(script, ...args);
  const paneNames = (side) =>
    run(
      `return [...document.querySelectorAll('[data-testid="pane-${side}"] [data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset')).map((e) => e.dataset.name);`,
    );
  const paneInfo = (side) =>
    run(`
      const pane = document.querySelector('[data-testid="pane-${side}"]');
      if (!pane) return null;
      const entries = [...pane.querySelectorAll('[data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'));
      return { path: pane.dataset.path, active: pane.dataset.active === 'true', names: entries.map((e) => e.dataset.name), selected: entries.filter((e) => e.getAttribute('aria-selected') === 'true').map((e) => e.dataset.name) };
    `);
  const activeSide = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);
  const read = (file) => fs.readFileSync(file, "utf8");
  const BUTTONS = {
    Cancel: "names-review-cancel",
    Skip: "names-review-skip",
    "Keep Both": "names-review-keep-both",
    Replace: "names-review-replace",
    "Compare entries and choose individually": "names-review-toggle",
    "Apply choices": "names-review-apply",
  };
  const button = (text) => click(session, `[data-testid="${BUTTONS[text]}"]`);
  // The open review: its title, text and buttons.
  const review = () =>
    run(`
      const box = document.querySelector('.mantine-Modal-content');
      const title = box?.querySelector('.mantine-Modal-title')?.textContent ?? null;
      if (!box || !title || !/already exist/.test(title)) return null;
      return {
        title,
        text: box.querySelector('[data-testid="names-review-text"]')?.textContent ?? null,
        buttons: [...box.querySelectorAll('button')].map((b) => b.textContent.trim()).filter(Boolean),
        focused: document.activeElement?.textContent?.trim() ?? null,
      };
    `);
  const reviewClosed = () => until("the review closed", async () => (await review()) === null);
  const toOtherPane = async (name, label) => {
    await selectEntry(name);
    await press(session, "Shift", "F10");
    await until("the entry's menu", openMenu);
    await click(session, `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="${label}"]`);
    await menuClosed();
  };
  const showIn = async (side, dir) => {
    if ((await activeSide()) !== side) {
      await press(session, "Control", F6);
      await until(`the ${side} pane active`, async () => (await activeSide()) === side);
    }
    await openTyped(dir);
    await untilPane(session, `${dir} in the ${side} pane`, (p) => p.path === `local://${dir}` && p.focusInView);
  };
  const display = (dir) => `This computer \u203a ${dir}`;

  await check("split view with the source on the left and the destination on the right", async () => {
    await untilPane(session, "a listed folder", (p) => p.path && p.count !== null);
    if (!(await run(`return !!document.querySelector('[data-testid="pane-left"]') && !!document.querySelector('[data-testid="pane-right"]');`))) {
      await activeView();
      await press(session, "F3");
      await until("split view", () => run(`return !!document.querySelector('[data-testid="pane-left"]') && !!document.querySelector('[data-testid="pane-right"]');`));
    }
    await showIn("right", dest);
    await showIn("left", src);
    expect((await paneInfo("right")).path === `local://${dest}`, "the right pane left its folder");
  });

  await check("menu: “Copy to Other Pane” copies the file, selects it there and says so", async () => {
    await toOtherPane("alpha.txt", "Copy to Other Pane");
    await until("alpha.txt in the destination", () => fs.existsSync(path.join(dest, "alpha.txt")));
    expect(read(path.join(dest, "alpha.txt")) === "alpha.txt\n", "the copy's content differs");
    expect(fs.existsSync(path.join(src, "alpha.txt")), "the source went away");
    await until("alpha.txt selected in the right pane", async () => {
      const r = await paneInfo("right");
      return r.names.includes("alpha.txt") && JSON.stringify(r.selected) === '["alpha.txt"]';
    });
    await until("the notice", () =>
      run(`return [...document.querySelectorAll('[data-testid="notice"]')].some((n) => n.textContent.includes(arguments[0]));`, `Copied 1 item to ${display(dest)}`),
    );
  });

  await check("menu: “Move to Other Pane” moves the file", async () => {
    await toOtherPane("beta.txt", "Move to Other Pane");
    await until("beta.txt moved", () => fs.existsSync(path.join(dest, "beta.txt")) && !fs.existsSync(path.join(src, "beta.txt")));
    expect(read(path.join(dest, "beta.txt")) === "beta.txt\n", "the moved file's content differs");
    await until("beta.txt gone from the left pane", async () => !(await paneNames("left")).includes("beta.txt"));
    await until("beta.txt in the right pane", async () => (await paneNames("right")).includes("beta.txt"));
  });

  await check("conflict review: the names review asks; Cancel and Skip change nothing", async () => {
    const before = await findIn(dest);
    await toOtherPane("one.txt", "Copy to Other Pane");
    const asked = await until("the names review with “Keep Both” focused", async () => {
      const r = await review();
      return r?.focused === "Keep Both" ? r : null;
    });
    expect(asked.title === "\u201cone.txt\u201d already exists", `title ${JSON.stringify(asked)}`);
    expect(
      asked.text === `This name is already used in \u201c${display(dest)}\u201d. Replacing keeps the previous version in the Trash for recovery.`,
      `text ${JSON.stringify(asked)}`,
    );
    for (const b of ["Cancel", "Skip", "Keep Both", "Replace", "Compare entries and choose individually"]) expect(asked.buttons.includes(b), `buttons ${JSON.stringify(asked.buttons)}`);
    await button("Cancel");
    await reviewClosed();
    await toOtherPane("one.txt", "Copy to Other Pane");
    await until("the names review again", review);
    await button("Skip");
    await reviewClosed();
    await sleep(1500);
    expect(JSON.stringify(await findIn(dest)) === JSON.stringify(before), `the destination changed: ${JSON.stringify(await findIn(dest))}`);
    expect(read(path.join(dest, "one.txt")) === "old one\n", "one.txt changed");
  });

  await check("conflict review: Enter on “Keep Both” copies beside the existing file", async () => {
    await toOtherPane("one.txt", "Copy to Other Pane");
    await until("the names review", async () => (await review())?.focused === "Keep Both");
    await press(session, "Enter");
    await reviewClosed();
    const kept = await until("a second file beside one.txt", async () => {
      const extra = fs.readdirSync(dest).filter((n) => n.startsWith("one") && n !== "one.txt");
      return extra.length === 1 ? extra[0] : null;
    });
    expect(read(path.join(dest, kept)) === "new one\n", `${kept} holds other content`);
    expect(read(path.join(dest, "one.txt")) === "old one\n", "one.txt changed");
  });

  await check("conflict review: “Replace” puts the new file in place and the old one in the trash", async () => {
    await toOtherPane("one.txt", "Copy to Other Pane");
    await until("the names review", review);
    await button("Replace");
    await reviewClosed();
    await until("one.txt replaced", () => read(path.join(dest, "one.txt")) === "new one\n");
    const listed = await until("the old one.txt in the trash", async () => {
      const l = await trashList();
      return l.includes(path.join(fs.realpathSync(dest), "one.txt")) ? l : null;
    });
    expect(listed.length >= 1, `trash-list ${JSON.stringify(listed)}`);
  });

  await check("conflict review: per-entry choices merge a folder, adding only what is missing", async () => {
    await toOtherPane("box", "Copy to Other Pane");
    await until("the names review", review);
    await button("Compare entries and choose individually");
    await until("the choice of box", () => run(`return !!document.querySelector('select[aria-label="Conflict choice for box"]');`));
    const options = await run(`return [...document.querySelector('select[aria-label="Conflict choice for box"]').options].map((o) => o.value);`);
    expect(JSON.stringify(options) === '["skip","keep_both","replace","merge"]', `options ${JSON.stringify(options)}`);
    await click(session, 'select[aria-label="Conflict choice for box"]');
    await click(session, 'select[aria-label="Conflict choice for box"] option[value="merge"]');
    await until("merge chosen", () => run(`return document.querySelector('select[aria-label="Conflict choice for box"]').value === 'merge';`));
    await button("Apply choices");
    await reviewClosed();
    await until("a merged into box", () => fs.existsSync(path.join(dest, "box", "a")));
    expect(JSON.stringify(await findIn(path.join(dest, "box"))) === '["a","b","c"]', `box holds ${JSON.stringify(await findIn(path.join(dest, "box")))}`);
    expect(read(path.join(dest, "box", "b")) === "b kept\n", "the existing b was overwritten");
    expect(read(path.join(dest, "box", "a")) === "a from src\n", "a has other content");
  });

  await check("the operations panel shows a running copy; pause holds it, resume lets it go on, cancel stops it", async () => {
    const huge = path.join(src, "huge.bin");
    const size = 1536 * 1024 * 1024;
    const fd = fs.openSync(huge, "w");
    const chunk = Buffer.alloc(16 * 1024 * 1024, 7);
    for (let at = 0; at < size; at += chunk.length) fs.writeSync(fd, chunk);
    fs.closeSync(fd);
    await until("huge.bin listed", async () => (await paneNames("left")).includes("huge.bin"));
    // The copy is paused the moment its panel appears; everything after is done with the mouse.
    await run(`
      window.__panelSeen = null;
      const observer = new MutationObserver(() => {
        const pause = document.querySelector('[data-testid="operations-panel"] [data-testid="operation-pause"]');
        if (!pause || window.__panelSeen) return;
        window.__panelSeen = document.querySelector('[data-testid="operations-panel"]').getAttribute('aria-label');
        observer.disconnect();
        pause.click();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    `);
    await toOtherPane("huge.bin", "Copy to Other Pane");
    const panel = () =>
      run(`
        const p = document.querySelector('[data-testid="operations-panel"]');
        if (!p) return null;
        const op = p.querySelector('[data-testid="operation"]');
        return {
          header: p.querySelector('[data-testid="operations-header"]')?.textContent ?? null,
          title: op?.querySelector('[data-testid="operation-title"]')?.textContent ?? null,
          line: op?.querySelector('[data-testid="operation-line"]')?.textContent ?? null,
          pause: op?.querySelector('[data-testid="operation-pause"]')?.getAttribute('aria-label') ?? null,
        };
      `);
    const paused = await until("the panel paused", async () => {
      const p = await panel();
      return p && p.title === "Paused" && p.pause === "Resume transfer" ? p : null;
    });
    expect((await run(`return window.__panelSeen;`)) === "File operations", "the panel is no region named “File operations”");
    expect(/^Copying/.test(paused.header), `header ${JSON.stringify(paused)}`);
    // Paused: sizes and counts, no rate and no time left.
    expect(/^.+ of .+ · 0\/[01] processed · 0 skipped · 0 failed$/.test(paused.line) && !/\/s|left/.test(paused.line), `line ${JSON.stringify(paused)}`);
    const target = path.join(dest, "huge.bin");
    // The copy writes under a hidden work name beside the target and renames it into place once whole.
    const written = () => {
      let size = 0;
      for (const name of fs.readdirSync(dest)) {
        if (name !== "huge.bin" && !name.startsWith(".tovrel-copy-")) continue;
        try {
          size += fs.statSync(path.join(dest, name)).size;
        } catch {
          // renamed or removed while looked at
        }
      }
      return size;
    };
    // A piece already on its way when the pause came may still land: the copy comes to rest first,
    // and then nothing more is written while it stays paused.
    const held = await until("the paused copy at rest", async () => {
      const before = written();
      await sleep(500);
      return written() === before ? { size: before } : null;
    }).then((r) => r.size);
    await sleep(1500);
    expect(written() === held, `the copy went on while paused: ${held} → ${written()}`);

    // Resumed with the mouse; paused again by the page the moment the panel shows it running, so that
    // the copy cannot end before the mouse cancels it.
    await run(`
      window.__pausedAgain = false;
      const observer = new MutationObserver(() => {
        const pause = document.querySelector('[data-testid="operations-panel"] [data-testid="operation-pause"]');
        if (!pause || pause.getAttribute('aria-label') !== 'Pause transfer' || window.__pausedAgain) return;
        window.__pausedAgain = true;
        observer.disconnect();
        pause.click();
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    `);
    await click(session, '[data-testid="operations-panel"] [data-testid="operation-pause"]');
    await until("paused again", async () => (await run(`return window.__pausedAgain;`)) && (await panel())?.title === "Paused");
    await until("the copy gone on while it ran", async () => written() > held, STEP_TIMEOUT);
    await click(session, '[data-testid="operations-panel"] [data-testid="operation-cancel"]');
    await until("the panel gone", async () => (await panel()) === null);
    expect(fs.statSync(huge).size === size, "the source changed");
    await until("no work file left by the cancelled copy", () => written() === 0);

    // The history lists the cancelled job.
    await click(session, '[data-testid="main-menu"]');
    await until("the main menu", openMenu);
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Operations\u2026"]');
    const job = await until("the stopped job in the history", () =>
      run(`
        const jobs = [...document.querySelectorAll('[data-testid="job"]')];
        const j = jobs.find((e) => e.textContent.includes('huge.bin'));
        return j ? { status: j.querySelector('[data-testid="job-status"]').textContent, retry: !!j.querySelector('[data-testid="job-retry"]'), text: j.textContent } : null;
      `),
    );
    await press(session, "Escape");
    await until("the history closed", () => run(`return !document.querySelector('[data-testid="job"]');`));
    // A stopped copy is finished, not complete, and its entry can be retried.
    expect(["cancelled", "failed"].includes(job.status) && job.retry, `job ${JSON.stringify(job)}`);
    fs.rmSync(huge);
    fs.rmSync(target, { force: true });
  });

  // The screen point of an element's middle.
  const pointOf = (selector) =>
    run(
      `
      const el = document.querySelector(arguments[0]);
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + Math.min(40, r.width / 2)), y: Math.round(window.screenY + r.top + r.height / 2) };
    `,
      selector,
    );
  const dragWithPointer = (what, from, to, done) =>
    dragUntil(
      session,
      what,
      async () => {
        const a = await pointOf(from);
        const b = a && (await pointOf(to));
        return b ? { a, b } : null;
      },
      to,
      done,
    );
  const entry = (side, name) => `[data-testid="pane-${side}"] [data-testid="entry"][data-name="${name}"]`;

  await check("mouse: a file dragged onto a folder of the other pane on the same disk is moved into it", async () => {
    await until("box in the right pane", async () => (await paneNames("right")).includes("box"));
    await dragWithPointer(
      "gamma.txt moved into box",
      entry("left", "gamma.txt"),
      entry("right", "box"),
      () => fs.existsSync(path.join(dest, "box", "gamma.txt")) && !fs.existsSync(path.join(src, "gamma.txt")),
    );
    expect(read(path.join(dest, "box", "gamma.txt")) === "gamma.txt\n", "the moved file's content differs");
  });

  await check("mouse: a file dragged onto a folder of the other pane on another device is copied", async () => {
    await showIn("right", usb);
    await until("stick in the right pane", async () => (await paneNames("right")).includes("stick"));
    await showIn("left", src);
    await dragWithPointer(
      "delta.txt copied into stick",
      entry("left", "delta.txt"),
      entry("right", "stick"),
      () => fs.existsSync(path.join(usb, "stick", "delta.txt")) && read(path.join(usb, "stick", "delta.txt")) === "delta.txt\n",
    );
    await sleep(1000);
    expect(fs.existsSync(path.join(src, "delta.txt")), "the source went away");
  });

  const notices = () => run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent);`);

  // Ctrl+F6 until `side` is the active pane: a press that a busy window lost is made once more, after long
  // enough that a late one would have shown.
  const switchTo = async (what, side) => {
    for (let tries = 0; ; tries++) {
      await press(session, "Control", F6);
      try {
        return await until(what, async () => (await activeSide()) === side, 5000);
      } catch (e) {
        if ((await activeSide()) === side) return true;
        if (tries >= 1) throw e;
      }
    }
  };

  await check("keyboard: Ctrl+C, then Ctrl+V in the other pane copies the file; Ctrl+X and Ctrl+V move one", async () => {
    await showIn("right", dest);
    await showIn("left", src);
    await selectEntry("epsilon.txt");
    await press(session, "Control", "c");
    await until("the copy notice", async () => (await notices()).some((n) => /copied \u2014 paste with/.test(n)));
    await switchTo("the right pane active", "right");
    await press(session, "Control", "v");
    await until("epsilon.txt pasted", () => fs.existsSync(path.join(dest, "epsilon.txt")));
    expect(read(path.join(dest, "epsilon.txt")) === "epsilon.txt\n", "the pasted copy differs");
    expect(fs.existsSync(path.join(src, "epsilon.txt")), "the copied file left its folder");

    await switchTo("the left pane active", "left");
    await selectEntry("zeta.txt");
    await press(session, "Control", "x");
    await until("the cut notice", async () => (await notices()).some((n) => /cut \u2014 paste with/.test(n)));
    await switchTo("the right pane active again", "right");
    await press(session, "Control", "v");
    await until("zeta.txt moved", () => fs.existsSync(path.join(dest, "zeta.txt")) && !fs.existsSync(path.join(src, "zeta.txt")));
    expect(read(path.join(dest, "zeta.txt")) === "zeta.txt\n", "the moved file differs");
  });

  await check("keyboard: Ctrl+Shift+D duplicates the selected file beside itself", async () => {
    await showIn("left", src);
    await until("the left pane active", async () => (await activeSide()) === "left");
    await selectEntry("alpha.txt");
    const before = new Set(fs.readdirSync(src));
    await press(session, "Control", "Shift", "d");
    // The copy is written under a work name first; the duplicate is the entry that took its final name.
    const copy = await until("the duplicate", () => fs.readdirSync(src).find((n) => !before.has(n) && !n.startsWith(".tovrel-")) ?? null);
    expect(copy.startsWith("alpha") && copy.endsWith(".txt"), `the duplicate's name ${copy}`);
    expect(read(path.join(src, copy)) === "alpha.txt\n", "the duplicate differs");
    expect(read(path.join(src, "alpha.txt")) === "alpha.txt\n", "the original changed");
  });

  await check("a file dragged in from another application is copied into the folder under the pointer", async () => {
    await showIn("right", dest);
    await until("box in the right pane", async () => (await paneNames("right")).includes("box"));
    const outside = path.join(root, "outside.txt");
    write(outside, "from outside\n");
    const at = await until("box's place", () => pointOf(entry("right", "box")));
    const source = track(spawn("/usr/bin/python3", [path.join(here, "drag_source.py"), outside, String(at.x), String(at.y)], { env, stdio: ["ignore", "inherit", "inherit"] }));
    const ended = await waitExit(source, STEP_TIMEOUT);
    expect(ended.code === 0, `the drag source ended with ${JSON.stringify(ended)}`);
    await until("outside.txt copied into box", () => fs.existsSync(path.join(dest, "box", "outside.txt")));
    expect(read(path.join(dest, "box", "outside.txt")) === "from outside\n", "the dropped copy differs");
    expect(fs.existsSync(outside), "the dropped file left its place");
  });

  // The run's folder is removed at the end: the small device goes first (lazily: the window may still
  // watch a folder on it).
  await showIn("right", dest).catch(() => undefined);
  const unmounted = spawnSync("umount", ["--lazy", usb]);
  await check("the small device is unmounted again", async () => {
    expect(unmounted.status === 0, `umount ended with ${unmounted.status}: ${unmounted.stderr}`);
  });
}
