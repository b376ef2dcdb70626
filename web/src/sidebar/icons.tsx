// Icons of the sidebar: place kinds, kinds of server, the 24 names of the icon set shared with
// workspaces, and the tile of a server (its icon or initial on its colour).
import {
  IconArchive,
  IconBolt,
  IconBook,
  IconBrandGoogleDrive,
  IconBriefcase,
  IconCamera,
  IconChartBar,
  IconCloud,
  IconCode,
  IconDeviceDesktop,
  IconDeviceFloppy,
  IconDeviceLaptop,
  IconDownload,
  IconFileText,
  IconFlask,
  IconFolder,
  IconHeart,
  IconHome,
  IconLeaf,
  IconMovie,
  IconMusic,
  IconNetwork,
  IconPalette,
  IconPhoto,
  IconPlane,
  IconRocket,
  IconSchool,
  IconServer,
  IconStar,
  IconTerminal,
  IconTerminal2,
  IconTrash,
  IconUser,
  IconUsers,
  IconVideo,
  IconWorld,
  type Icon,
} from "@tabler/icons-react";

import type { ConnectionStatus } from "../servers/connections";
import { initialOf, type ServerKind } from "../servers/targets";
import { serverColours } from "./sections";

const SET_ICONS: Readonly<Record<string, Icon>> = {
  user: IconUser,
  users: IconUsers,
  home: IconHome,
  briefcase: IconBriefcase,
  code: IconCode,
  terminal: IconTerminal,
  server: IconServer,
  photo: IconPhoto,
  camera: IconCamera,
  movie: IconMovie,
  music: IconMusic,
  book: IconBook,
  school: IconSchool,
  palette: IconPalette,
  flask: IconFlask,
  chart: IconChartBar,
  archive: IconArchive,
  download: IconDownload,
  rocket: IconRocket,
  star: IconStar,
  heart: IconHeart,
  bolt: IconBolt,
  leaf: IconLeaf,
  plane: IconPlane,
};

const KIND_ICONS: Readonly<Record<string, Icon>> = {
  home: IconHome,
  desktop: IconDeviceDesktop,
  documents: IconFileText,
  downloads: IconDownload,
  music: IconMusic,
  pictures: IconPhoto,
  videos: IconVideo,
  root: IconDeviceFloppy,
  computer: IconDeviceLaptop,
  trash: IconTrash,
  cloud: IconCloud,
  network: IconNetwork,
  volume: IconDeviceFloppy,
  folder: IconFolder,
};

// The icon of each kind of server: its tile in "Connect to Server", its root at the top of the Folders tree.
export const SERVER_KIND_ICONS: Readonly<Record<ServerKind, Icon>> = {
  ssh: IconTerminal2,
  ftp: IconServer,
  gdrive: IconBrandGoogleDrive,
  webdav: IconWorld,
  s3: IconCloud,
};

// An icon of the shared set; an unknown name shows as "user".
export function setIcon(name: string | undefined): Icon {
  return (name !== undefined && SET_ICONS[name]) || IconUser;
}

// The icon of a place kind or a kind of server; anything unknown shows as a folder.
export function kindIcon(kind: string): Icon {
  return KIND_ICONS[kind] ?? (SERVER_KIND_ICONS as Readonly<Record<string, Icon>>)[kind] ?? IconFolder;
}

export function KindIcon({ kind, size = 16, color }: { kind: string; size?: number; color?: string }) {
  const Glyph = kindIcon(kind);
  return <Glyph size={size} stroke={1.7} color={color} aria-hidden className="sidebar-icon" />;
}

export function ServerTile(props: { name: string; color: string; icon?: string; status: ConnectionStatus; size?: number }) {
  const size = props.size ?? 18;
  const c = serverColours(props.color);
  const Glyph = props.icon !== undefined ? setIcon(props.icon) : null;
  return (
    <span
      className="server-tile"
      data-testid="server-tile"
      data-status={props.status}
      aria-hidden
      style={{ width: size, height: size, background: c.fill, color: c.ink, fontSize: Math.round(size * 0.62) }}
    >
      {Glyph ? <Glyph size={Math.round(size * 0.68)} stroke={2} /> : initialOf(props.name)}
    </span>
  );
}
