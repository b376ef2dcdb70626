// What the batch rename dialog keeps of its rows besides the rules: the names typed by hand (by row key)
// and the rows left out of the rename.
import { useState } from "react";

export function useRowEdits() {
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());
  const [typed, setTyped] = useState<ReadonlyMap<string, string>>(new Map());
  const forgetTyped = (key: string) =>
    setTyped((t) => {
      const n = new Map(t);
      n.delete(key);
      return n;
    });
  const include = (key: string, on: boolean) =>
    setExcluded((s) => {
      const n = new Set(s);
      if (on) n.delete(key);
      else n.add(key);
      return n;
    });
  return { excluded, setExcluded, typed, setTyped, forgetTyped, include };
}
