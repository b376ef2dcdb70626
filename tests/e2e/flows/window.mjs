// The window and its page: size, the embedded assets, the first listing, the content security policy,
// local files through the asset scheme and a screenshot.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  check,
  expect,
  home,
  out,
  repo,
  socketDir,
  sockets,
  until,
  work,
} from "../harness.mjs";

export default async function windowAndPage(t) {
  const { session } = t;
  // A local web server that the page must never reach.
  let externalHits = 0;
  const server = http.createServer((req, res) => {
    externalHits += 1;
    res.writeHead(200, { "Content-Type": "image/png" });
    res.end(fs.readFileSync(path.join(repo, "web/public/logo.png")));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const externalImage = `http://127.0.0.1:${server.address().port}/outside.png`;

  const picture = path.join(work, "pictures", "a picture #1.png");
  fs.mkdirSync(path.dirname(picture), { recursive: true });
  fs.copyFileSync(path.join(repo, "web/public/logo.png"), picture);

  await check("the window opens at 1280x820", async () => {
    const rect = await until("the window size", async () => {
      const r = await session.get("/window/rect");
      return r.width === 1280 && r.height === 820 ? r : null;
    }, 20_000).catch(async () => session.get("/window/rect"));
    expect(rect.width === 1280 && rect.height === 820, `window rect ${JSON.stringify(rect)}`);
  });

  await check("the page never gets smaller than 640x420, whatever size the window is asked to take", async () => {
    const page = () => session.run(`return { width: window.innerWidth, height: window.innerHeight };`);
    try {
      await session.post("/window/rect", { width: 630, height: 410 });
      // The window settles at its least size; the page is then what is left inside its frame.
      let last = null;
      const settled = await until("the window at its least size", async () => {
        const now = JSON.stringify([await session.get("/window/rect"), await page()]);
        const same = now === last;
        last = now;
        return same ? JSON.parse(now) : null;
      });
      const [rect, shown] = settled;
      expect(shown.width >= 640 && shown.height >= 420, `the page is ${shown.width}x${shown.height} in a window of ${rect.width}x${rect.height}`);
    } finally {
      await session.post("/window/rect", { width: 1280, height: 820 });
      await until("the window at 1280x820 again", async () => {
        const r = await session.get("/window/rect");
        return r.width === 1280 && r.height === 820 ? r : null;
      });
    }
  });

  await check("the page loads from the embedded assets", async () => {
    const url = await session.get("/url");
    expect(url === "tovrel://localhost/index.html", `url ${url}`);
    const title = await session.get("/title");
    expect(title.length > 0, "no title");
    const state = await until("the page's script to run", () =>
      session.run(`
        const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.src);
        return document.getElementById('root').children.length > 0 ? { scripts } : null;
      `),
    );
    expect(state.scripts.some((s) => s.startsWith("tovrel://localhost/assets/")), `scripts ${state.scripts}`);
  });

  await check("the page shows the home folder's entries, or why it cannot", async () => {
    const shown = await until("the first state", () =>
      session.run(`
        const fatal = document.querySelector('[data-testid="fatal"]');
        const rows = [...document.querySelectorAll('[data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset')).map((r) => r.dataset.name);
        if (fatal) return { fatal: fatal.textContent };
        return rows.length > 0 ? { rows } : null;
      `),
    );
    if (shown.fatal !== undefined) {
      // Without navigation the core answers init_state with its failure, which the page shows.
      expect(shown.fatal === "init_state is not available in this build", `fatal text ${shown.fatal}`);
    } else {
      // Hidden entries (the web view's own .cache among them) are not shown.
      const names = fs.readdirSync(home).filter((n) => !n.startsWith(".")).sort();
      expect(JSON.stringify([...shown.rows].sort()) === JSON.stringify(names), `rows ${shown.rows}, folder ${names}`);
    }
  });

  await check("the dialogs' code is fetched once the first listing shows, before they are opened", async () => {
    // The web view keeps no resource timings for the asset scheme; the loader links each fetched
    // chunk's modules and styles into the page when the chunk has pieces or styles besides its own
    // script (the dialogs of a script alone are imported without a link).
    await until("the dialogs' chunks linked", () =>
      session.run(`
        const links = [...document.querySelectorAll('link')].map((l) => l.href);
        const chunks = ["SshModal", "Settings", "Tags", "Compress", "Properties", "AnalysisDialogs", "CleanFolder",
          "BatchRenameDialog", "WorkspaceManager"];
        return chunks.every((c) => links.some((h) => h.includes('/assets/' + c + '-')));
      `),
    );
    expect(!(await session.run(`return !!document.querySelector('[role="dialog"]');`)), "a dialog is open");
  });

  await check("an inline script is blocked by the content security policy", async () => {
    const r = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      // The report comes as an event a moment later (longer on a busy machine).
      const wait = () =>
        violated || Date.now() - started > 5000 ? done({ ran: window.__inlineRan === true, violated }) : setTimeout(wait, 50);
      setTimeout(wait, 50);
    `);
    expect(!r.ran, "the inline script ran");
    expect(r.violated, "no policy violation was reported");
  });

  await check("an external image is blocked by the content security policy", async () => {
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('blocked');
      img.src = arguments[0];
      setTimeout(() => done('timeout'), 10000);
    `,
      externalImage,
    );
    expect(r === "blocked", `the image ${r}`);
    expect(externalHits === 0, `the server was reached ${externalHits} times`);
  });

  await check("an image through the asset scheme loads", async () => {
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const url = 'asset://localhost' + arguments[0].split('/').map(encodeURIComponent).join('/');
      const img = new Image();
      // The probe leaves the page as it was: the window's own layout fills the whole page.
      img.onload = () => { img.remove(); done({ ok: true, width: img.naturalWidth }); };
      img.onerror = () => { img.remove(); done({ ok: false, url }); };
      img.src = url;
      document.body.appendChild(img);
    `,
      picture,
    );
    expect(r.ok && r.width === 128, `asset image ${JSON.stringify(r)}`);
  });

  // How soon they answer is measured by scripts/bench.sh (window-frames), not checked here.
  await check("asset requests for a FIFO, a socket and a device answer an error while the window keeps drawing", async () => {
    const fifo = path.join(work, "pictures", "a fifo.png");
    const made = spawnSync("mkfifo", [fifo]);
    expect(made.status === 0, `mkfifo ended with ${made.status}`);
    const socket = path.join(socketDir, sockets()[0]);
    for (const file of [fifo, socket, "/dev/zero"]) {
      // Started without waiting for it, as the page does; the frames drawn since it was asked are counted.
      await session.run(
        `
        const url = 'asset://localhost' + arguments[0].split('/').map(encodeURIComponent).join('/');
        const probe = { frames: 0, counting: true, answer: null, framesAtAnswer: null };
        window.__assetProbe = probe;
        // Each frame moves a pixel of its own, so that every frame has something to draw.
        const dot = document.body.appendChild(document.createElement('div'));
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
        const tick = () => {
          probe.frames += 1;
          dot.style.transform = 'translateX(' + (probe.frames % 2) + 'px)';
          if (probe.counting) requestAnimationFrame(tick);
          else dot.remove();
        };
        requestAnimationFrame(tick);
        fetch(url).then((r) => ({ status: r.status }), (e) => ({ error: String(e) })).then((answer) => {
          probe.framesAtAnswer = probe.frames;
          probe.answer = answer;
        });
      `,
        file,
      );
      const answered = await until(`the answer for ${file}`, () => session.run("return window.__assetProbe.answer;"));
      expect(answered.status === 404 || answered.status === 403, `${file}: ${JSON.stringify(answered)}`);
      // Frames go on being drawn after the answer.
      const drawing = await until(`frames drawn after the answer for ${file}`, () =>
        session.run("const p = window.__assetProbe; return p.frames - p.framesAtAnswer >= 3 ? p : null;"),
      ).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await session.run("return window.__assetProbe;"))}`);
      });
      await session.run("window.__assetProbe.counting = false;");
      console.log(`     ${file}: ${answered.status ?? answered.error}, ${drawing.frames} frames drawn since it was asked`);
    }
  });

  await check("a screenshot of the window is saved", async () => {
    const png = Buffer.from(await session.get("/screenshot"), "base64");
    const file = path.join(out, "window.png");
    fs.writeFileSync(file, png);
    expect(png.subarray(1, 4).toString() === "PNG" && png.length > 1000, "not a PNG picture");
  });

  server.close();
}
