// Failures as the window explains them.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  expect,
  home,
  ipc,
  repo,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function failureExplanations(t) {
  const { session } = t;
  const { openTyped } = windowHelpers(t);
  // The explanation the window's failure module gives, loaded from its source (bundled with what it
  // imports by the page build's esbuild).
  const failureModules = async () => {
    const { buildSync } = await import(path.join(repo, "web/node_modules/esbuild/lib/main.js"));
    const load = async (rel) => {
      const code = buildSync({
        entryPoints: [path.join(repo, "web/src", rel)],
        bundle: true,
        format: "esm",
        platform: "node",
        write: false,
      }).outputFiles[0].text;
      const file = path.join(work, rel.replace(/\//g, "-").replace(/\.ts$/, ".mjs"));
      fs.writeFileSync(file, code);
      return import(file);
    };
    return { explain: await load("failures/explain.ts"), targets: await load("servers/targets.ts") };
  };

  await check("a server location whose back end is missing shows the explanation of its failure", async () => {
    const { explain, targets } = await failureModules();
    const location = "ssh://nohost.invalid/home";
    await openTyped(location);
    const shown = await until("the failure bar", () =>
      session.run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        const bar = pane?.querySelector('[data-testid="failure-bar"]');
        if (!bar) return null;
        const text = (id) => bar.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
        return { path: pane.dataset.path, title: text('failure-title'), message: text('failure-message'), details: text('failure-details'),
                 role: bar.getAttribute('role'), actions: [...bar.querySelectorAll('button[data-testid^="failure-"]')].map((b) => b.textContent) };
      `),
    );
    expect(shown.path === location, `the pane shows ${shown.path}`);
    // The core's own answer for that location.
    const pane = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    const tabId = await session.run(
      `return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]')].find((t) => t.getAttribute('aria-selected') === 'true')?.dataset.tabId ?? null;`,
    );
    expect(tabId, "no selected tab in the active pane's strip");
    const answer = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const onUpdate = window.__TOVREL__.channel(() => undefined);
      fetch('ipc://localhost/connect_remote_location', { method: 'POST', body: JSON.stringify({ ...arguments[0], onUpdate }) })
        .then(async (r) => done({ ok: r.ok, body: await r.json() }), (e) => done({ ok: false, body: String(e) }));
    `,
      { paneId: pane, tabId, path: location, requestId: "e2e-explain" },
    );
    expect(!answer.ok && answer.body?.kind && answer.body.service === "ssh", `the core answered ${JSON.stringify(answer)}`);
    const failure = answer.body;
    const target = targets.targetOf(location);
    const want = explain.explainFailure(failure, { name: targets.defaultLabel(target), connected: false, context: "folder" });
    expect(shown.title === want.title, `title "${shown.title}", the explanation "${want.title}"`);
    expect(shown.message === want.message, `message "${shown.message}", the explanation "${want.message}"`);
    expect((shown.details ?? "").includes(failure.message), `details ${JSON.stringify(shown.details)} without "${failure.message}"`);
    expect(shown.role === "alert", `role ${shown.role}`);
    // The view says the folder's files were not loaded, not that it is empty.
    const empty = await until("the failed tab's empty state", () =>
      session.run(
        `return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="empty-state"]')?.textContent || null;`,
      ),
    );
    expect(empty === "Files haven\u2019t been loaded for this folder.", `the empty state says ${JSON.stringify(empty)}`);
    // Back to a local folder for the checks that follow.
    await openTyped(home);
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
  });
}
