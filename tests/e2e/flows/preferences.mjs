// Preferences changed in the window reach settings.json.
import {
  check,
  press,
  readSettings,
  until,
  windowHelpers,
} from "../harness.mjs";

export default async function preferences(t) {
  const { session } = t;
  const { activeView } = windowHelpers(t);
  await check("preferences changed in the window persist in settings.json", async () => {
    // Ctrl+H shows hidden files; F9 hides the sidebar and shows it again.
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json with showHidden", () => readSettings()?.showHidden === true);
    await press(session, "F9");
    await until("the sidebar hidden", () => session.run(`return !document.querySelector('[data-testid="sidebar"]');`));
    await press(session, "F9");
    await until("the sidebar shown", () => session.run(`return !!document.querySelector('[data-testid="sidebar"]');`));
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json without showHidden", () => readSettings()?.showHidden === false);
  });
}
