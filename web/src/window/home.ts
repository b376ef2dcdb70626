// The local home folder's location from the sidebar data (the place of kind "home").
import { localDevice, readSidebarData } from "../sidebar";

export function homeOf(side: unknown): string | null {
  const data = readSidebarData(side);
  const root = localDevice(data)?.roots.find((r) => r.kind === "home");
  return root?.path ?? data.places.find((p) => p.kind === "home")?.path ?? null;
}
