// The window's copy of the tags of the folders it shows: by item location, filled by `load_tags` for a
// folder and merged with the answers of `tag_items`. A new map whenever it changes.
export type TagAnswer = Record<string, readonly string[]>;

// Whether `location` lies directly in `folder`.
export function directlyIn(folder: string, location: string): boolean {
  const prefix = folder.endsWith("/") ? folder : `${folder}/`;
  return location.startsWith(prefix) && location.length > prefix.length && !location.slice(prefix.length).includes("/");
}

export class TagMirror {
  private tags: ReadonlyMap<string, readonly string[]> = new Map();
  // Goes up with every change.
  version = 0;
  private readonly listeners = new Set<() => void>();

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getSnapshot = (): ReadonlyMap<string, readonly string[]> => this.tags;

  // The tags of a folder's items as `load_tags` answered them, in place of what was known of it.
  setFolder(folder: string, answer: TagAnswer): void {
    const next = new Map([...this.tags].filter(([location]) => !directlyIn(folder, location)));
    for (const [location, tags] of Object.entries(answer)) if (tags.length > 0) next.set(location, tags);
    this.replace(next);
  }

  // The answer of `tag_items`: each item's tags as stored (none: untagged).
  merge(answer: TagAnswer): void {
    const next = new Map(this.tags);
    for (const [location, tags] of Object.entries(answer)) {
      if (tags.length > 0) next.set(location, tags);
      else next.delete(location);
    }
    this.replace(next);
  }

  // An answer that changes nothing keeps the map (and so every listing sorted with it).
  private replace(next: Map<string, readonly string[]>): void {
    if (sameTags(this.tags, next)) return;
    this.tags = next;
    this.version += 1;
    for (const l of this.listeners) l();
  }
}

function sameTags(a: ReadonlyMap<string, readonly string[]>, b: ReadonlyMap<string, readonly string[]>): boolean {
  if (a.size !== b.size) return false;
  for (const [location, tags] of a) {
    const other = b.get(location);
    if (!other || other.length !== tags.length || other.some((t, i) => t !== tags[i])) return false;
  }
  return true;
}
