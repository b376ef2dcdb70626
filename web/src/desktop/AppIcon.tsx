// An application's icon from its local path, or its initials on a coloured circle.
import { useState } from "react";

import type { AppInfo } from "../ipc/commands.gen";
import { fileUrl } from "../ipc/paths";
import { initials } from "./open";
import "./desktop.css";

export function AppIcon({ app, size = 20 }: { app: AppInfo; size?: number }) {
  const [broken, setBroken] = useState(false);
  if (app.icon && !broken)
    return <img src={fileUrl(app.icon)} width={size} height={size} alt="" onError={() => setBroken(true)} />;
  return (
    <span className="open-with__initials" style={{ width: size, height: size, fontSize: size * 0.45 }} aria-hidden>
      {initials(app.name)}
    </span>
  );
}
