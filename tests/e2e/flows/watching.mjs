// The shown folder follows the disk.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  home,
  press,
  typeText,
  until,
  untilPane,
  windowHelpers,
} from "../harness.mjs";

export default async function watching(t) {
  const { session } = t;
  const { activeView, focusedTestId } = windowHelpers(t);
  await check("a file created in the shown folder appears in the view", async () => {
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, home);
    await press(session, "Enter");
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}` && p.drawn > 0);
    fs.writeFileSync(path.join(home, "touched.txt"), "");
    await until("touched.txt in the view", () =>
      session.run(`return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].some((e) => e.dataset.name === 'touched.txt');`),
    );
  });
}
