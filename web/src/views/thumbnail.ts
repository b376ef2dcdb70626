// What a file view's thumbnail shows: the file itself for small pictures of the local disk that the web
// view draws as they are (until the thumbnail exists, or when it cannot be made), and a thumbnail only
// once it has loaded and decoded whole, so that no picture is ever drawn in part.
import { entryUrl } from "../ipc/paths";

const SHOWN_AS_THEY_ARE = /\.(svg|gif|webp)$/i;
const SHOWN_AS_THEY_ARE_LIMIT = 4 * 1024 * 1024;

// The asset address of the file itself when it is shown until its thumbnail exists, else null.
export function picturedAsItIs(entry: { path: string; name: string; size: number; is_dir: boolean }): string | null {
  if (entry.is_dir || !SHOWN_AS_THEY_ARE.test(entry.name) || entry.size > SHOWN_AS_THEY_ARE_LIMIT) return null;
  return entryUrl(entry.path);
}

interface Decodable {
  decoding: string;
  src: string;
  decode(): Promise<void>;
}

// Resolves once the picture at `src` is loaded and decoded; fails when it cannot be.
export function decodedPicture(src: string, make: () => Decodable = () => new Image()): Promise<string> {
  const img = make();
  img.decoding = "async";
  img.src = src;
  return img.decode().then(() => src);
}
