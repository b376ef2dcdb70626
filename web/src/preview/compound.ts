// Streams of a compound file (the container of the older binary Office formats), read with SheetJS.

// Opens `bytes` as a compound file; answers a function giving a stream's bytes by name, or null when
// the stream is missing. Null when the bytes are not a compound file.
export async function openCompound(bytes: Uint8Array): Promise<((name: string) => Uint8Array | null) | null> {
  const XLSX = await import("@e965/xlsx");
  const cfb = XLSX.CFB as {
    read: (data: Uint8Array, options: { type: "array" }) => unknown;
    find: (c: unknown, name: string) => { content?: ArrayLike<number> } | null;
  };
  let container: unknown;
  try {
    container = cfb.read(bytes, { type: "array" });
  } catch {
    return null;
  }
  return (name) => {
    const content = cfb.find(container, name)?.content;
    return content ? Uint8Array.from(content) : null;
  };
}
