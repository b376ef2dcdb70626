// The command channel: every catalogued name reaches the dispatcher, and bad calls get the shell's
// errors.
import {
  catalogueNames,
  check,
  expect,
  ipc,
} from "../harness.mjs";

export default async function commandChannel(t) {
  const { session } = t;
  await check("every command name reaches the dispatcher", async () => {
    const names = catalogueNames();
    expect(names.length === 148, `${names.length} names in the catalogue`);
    // Commands without arguments that reach outside the test's folders are left to the unit tests.
    const outside = new Set(["open_download_page", "google_drive_sign_in"]);
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      (async () => {
        const missing = [];
        for (const name of arguments[0]) {
          const res = await fetch('ipc://localhost/' + name, { method: 'POST', body: '{}' });
          const body = await res.json();
          if (res.status === 404 || body === 'command ' + name + ' not found') missing.push(name);
        }
        return missing;
      })().then(done, (e) => done('error: ' + e));
    `,
      names.filter((n) => !outside.has(n)),
    );
    expect(Array.isArray(r) && r.length === 0, `not dispatched: ${JSON.stringify(r)}`);
  });

  await check("unknown names and malformed arguments answer the shell's errors", async () => {
    const r = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      const call = async (name, body) => {
        const res = await fetch('ipc://localhost/' + name, { method: 'POST', body });
        return { status: res.status, body: await res.json() };
      };
      (async () => [
        await call('Undo', '{}'),
        await call('undo%20', '{}'),
        await call('change_dir', '{}'),
        await call('change_dir', JSON.stringify({ paneId: 'middle', tabId: 't', newPath: '/' })),
        await call('cancel_operation', JSON.stringify({ opId: 5 })),
      ])().then(done, (e) => done('error: ' + e));
    `);
    expect(r[0].status === 404 && r[0].body === "command Undo not found", JSON.stringify(r[0]));
    expect(r[1].status === 404 && r[1].body === "command undo  not found", JSON.stringify(r[1]));
    expect(r[2].body === "command change_dir missing required key paneId", JSON.stringify(r[2]));
    expect(
      typeof r[3].body === "string" && r[3].body.startsWith("invalid args `paneId` for command `change_dir`: "),
      JSON.stringify(r[3]),
    );
    expect(
      r[4].body === "invalid args `opId` for command `cancel_operation`: invalid type: integer `5`, expected a string",
      JSON.stringify(r[4]),
    );
  });
}
