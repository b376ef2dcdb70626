// Shape checks of untyped answers of the core.

export function checkObject(value: unknown): Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new Error("Expected a JSON object from the backend");
  }
  return value as Record<string, unknown>;
}

export function checkKeymaps(value: unknown): Record<string, unknown> {
  const keymaps = checkObject(value);
  for (const group of ["bindings", "vim"]) {
    if (!(group in keymaps)) continue;
    const map = checkObject(keymaps[group]);
    for (const shortcuts of Object.values(map)) {
      if (!Array.isArray(shortcuts) || !shortcuts.every((s) => typeof s === "string")) {
        throw new Error("Expected shortcut arrays from the backend");
      }
    }
  }
  return keymaps;
}
