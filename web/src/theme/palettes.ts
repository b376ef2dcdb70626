// The twelve palettes, each composed for a light and a dark side, with their accent scales.

export type Scheme = "light" | "dark";
export type StylePreference = "auto" | "light" | "dark";

// Ten shades of an accent colour, 0 (lightest) to 9.
type AccentScale = readonly [string, string, string, string, string, string, string, string, string, string];

interface PaletteSide {
  chrome: string;
  surface: string;
  raised: string;
  sunken: string;
  page: string;
  text: string;
  dim: string;
  faint: string;
  ink: string;
  shadow: string;
  folderTint: string;
  // A soft gradient painted over the chrome colour.
  glow?: string;
}

export interface Palette {
  id: string;
  name: string;
  description: string;
  story: string;
  pigments: readonly [string, string, string];
  // The name of its accent scale (its id).
  accent: string;
  scale: AccentScale;
  light: PaletteSide;
  dark: PaletteSide;
}

export const SIDE_ROLES = [
  "chrome",
  "surface",
  "raised",
  "sunken",
  "page",
  "text",
  "dim",
  "faint",
  "ink",
  "shadow",
  "folderTint",
] as const;

export const PALETTES: readonly Palette[] = [
  {
    id: "tovrel",
    name: "Tovrel",
    description: "Slate · graphite · blue",
    story:
      "A focused workspace inspired by code editors. Neutral surfaces, quiet chrome and a clear blue accent keep files in focus.",
    pigments: ["#e5e5e6", "#828997", "#282c33"],
    accent: "tovrel",
    scale: ["#eff5ff", "#dce9fc", "#bdd5f7", "#9cbff0", "#82b0eb", "#74a5e5", "#315fa5", "#284f8c", "#204073", "#19325b"],
    light: {
      chrome: "#ebebec",
      surface: "#fafafa",
      raised: "#ffffff",
      sunken: "#f0f0f1",
      page: "#ffffff",
      text: "#292c33",
      dim: "#505661",
      faint: "#626975",
      ink: "#292c33",
      shadow: "#181a1f",
      folderTint: "#8b9bb4",
    },
    dark: {
      chrome: "#21252b",
      surface: "#282c33",
      raised: "#2f343d",
      sunken: "#23272e",
      page: "#353b45",
      text: "#dce0e5",
      dim: "#bcc2cc",
      faint: "#a5adba",
      ink: "#e6e9ef",
      shadow: "#101216",
      folderTint: "#a5b4cc",
    },
  },
  {
    id: "fjord",
    name: "Fjord",
    description: "Glacier · mist · blue slate",
    story: "The stillness of a northern shore. Frosted blues and slate create a clear, unhurried space to think.",
    pigments: ["#d5e5ec", "#8baec2", "#48677e"],
    accent: "fjord",
    scale: ["#f1f6fc", "#e0ecf8", "#c9def1", "#b0cce7", "#9bbde0", "#8eafd5", "#426991", "#36587c", "#2b4767", "#203650"],
    light: {
      chrome: "#d6dfeb",
      surface: "#f6f8fc",
      raised: "#fcfdff",
      sunken: "#ebf0f6",
      page: "#ffffff",
      text: "#233645",
      dim: "#526375",
      faint: "#5d6c7f",
      ink: "#1e2633",
      shadow: "#1e2a3d",
      folderTint: "#88c0d0",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(79 116 168 / 0.2), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(136 192 208 / 0.18), transparent 70%)",
    },
    dark: {
      chrome: "#171c26",
      surface: "#222935",
      raised: "#2b3341",
      sunken: "#1d232e",
      page: "#3b4252",
      text: "#e5edf2",
      dim: "#b5c4d2",
      faint: "#9baabd",
      ink: "#eceff4",
      shadow: "#05080d",
      folderTint: "#8fbcbb",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(136 192 208 / 0.16), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(94 129 172 / 0.2), transparent 70%)",
    },
  },
  {
    id: "midnight",
    name: "Midnight",
    description: "Deep ocean · ink · cyan",
    story: "For the hours when the world goes quiet. Inky blue depths, a clean cyan accent, and room to focus.",
    pigments: ["#adcdd9", "#2d829a", "#142b51"],
    accent: "midnight",
    scale: ["#edf9fc", "#d7eff5", "#b3e0eb", "#8ecee0", "#76c3d8", "#65b9cf", "#13748b", "#0e6175", "#0a4d60", "#073b49"],
    light: {
      chrome: "#d3deee",
      surface: "#f5f9fe",
      raised: "#fbfdff",
      sunken: "#e9f0fa",
      page: "#ffffff",
      text: "#0f1a2e",
      dim: "#4f5b74",
      faint: "#5b6c83",
      ink: "#0b1630",
      shadow: "#0b1630",
      folderTint: "#67d4f0",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(10 125 153 / 0.2), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(60 90 220 / 0.14), transparent 70%)",
    },
    dark: {
      chrome: "#040914",
      surface: "#0b1222",
      raised: "#131c31",
      sunken: "#08101d",
      page: "#1c2740",
      text: "#e2e8f5",
      dim: "#abbcd2",
      faint: "#8a9bb6",
      ink: "#dbe6ff",
      shadow: "#000000",
      folderTint: "#67e8f9",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(34 170 210 / 0.28), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(60 90 220 / 0.22), transparent 70%)",
    },
  },
  {
    id: "aurora",
    name: "Aurora",
    description: "Amethyst · twilight · sea glass",
    story: "The last light before the stars. Dusty amethyst meets a trace of sea glass in a softly luminous palette.",
    pigments: ["#d9d1f1", "#a292c9", "#497f84"],
    accent: "aurora",
    scale: ["#f6f3ff", "#eae2fc", "#d8c9f7", "#c5aff0", "#b9a0ec", "#ad92e5", "#7550ba", "#63419f", "#503484", "#3e2867"],
    light: {
      chrome: "#e0d9f5",
      surface: "#faf8ff",
      raised: "#fefdff",
      sunken: "#f1edfc",
      page: "#ffffff",
      text: "#2e2641",
      dim: "#625775",
      faint: "#726585",
      ink: "#1e1538",
      shadow: "#1e1538",
      folderTint: "#b8a6ff",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(115 87 240 / 0.22), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(20 184 166 / 0.16), transparent 70%), radial-gradient(1100px 700px at 100% 100%, rgb(236 72 153 / 0.08), transparent 70%)",
    },
    dark: {
      chrome: "#0c0918",
      surface: "#151122",
      raised: "#1e1930",
      sunken: "#110d1b",
      page: "#2b2540",
      text: "#ebe7f7",
      dim: "#c3b8d6",
      faint: "#a395b9",
      ink: "#efe9ff",
      shadow: "#05030b",
      folderTint: "#b8a6ff",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(124 92 255 / 0.34), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(20 184 166 / 0.2), transparent 70%), radial-gradient(1100px 700px at 100% 100%, rgb(236 72 153 / 0.1), transparent 70%)",
    },
  },
  {
    id: "moss",
    name: "Moss",
    description: "Lichen · fern · olive",
    story: "A slower rhythm, under the canopy. Botanical greens and earthy olive feel grounded in every light.",
    pigments: ["#e1e4c9", "#a6b783", "#536947"],
    accent: "moss",
    scale: ["#f3f7ee", "#e5eddc", "#ceddbd", "#b7cc9e", "#a7c18d", "#9ab580", "#55733c", "#466132", "#374f27", "#2a3d1d"],
    light: {
      chrome: "#d7e2cf",
      surface: "#f7faf4",
      raised: "#fdfefb",
      sunken: "#ecf2e7",
      page: "#ffffff",
      text: "#2d3826",
      dim: "#58654c",
      faint: "#636f58",
      ink: "#1f2b1d",
      shadow: "#1a2618",
      folderTint: "#b2c58a",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(63 125 78 / 0.18), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(200 180 90 / 0.14), transparent 70%)",
    },
    dark: {
      chrome: "#0c130d",
      surface: "#141c15",
      raised: "#1d271e",
      sunken: "#101711",
      page: "#2b322b",
      text: "#e3eadf",
      dim: "#b9c5a9",
      faint: "#9aa98b",
      ink: "#effaea",
      shadow: "#030903",
      folderTint: "#b2c58a",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(80 160 100 / 0.2), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(190 170 80 / 0.1), transparent 70%)",
    },
  },
  {
    id: "dune",
    name: "Dune",
    description: "Sandstone · clay · terracotta",
    story: "Shaped by sun and wind. Creamy paper, sculptural sandstone, and a terracotta accent with a human warmth.",
    pigments: ["#f1dfc4", "#d6a27f", "#a05e46"],
    accent: "dune",
    scale: ["#fff5ef", "#f9e5d8", "#efcdb7", "#e4b394", "#dca586", "#d69a7b", "#a65336", "#8e452d", "#743724", "#5b2b1c"],
    light: {
      chrome: "#e8d8c0",
      surface: "#fcf7ef",
      raised: "#fffcf6",
      sunken: "#f3eadc",
      page: "#fffdf9",
      text: "#3f3025",
      dim: "#71604f",
      faint: "#756553",
      ink: "#3b2a17",
      shadow: "#3b2a17",
      folderTint: "#e9b48a",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(182 88 51 / 0.18), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(230 180 110 / 0.2), transparent 70%)",
    },
    dark: {
      chrome: "#18110b",
      surface: "#211913",
      raised: "#2b211a",
      sunken: "#1c150f",
      page: "#362e26",
      text: "#f0e6da",
      dim: "#cfb9a3",
      faint: "#b69d87",
      ink: "#fff3e4",
      shadow: "#0c0603",
      folderTint: "#e9b48a",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(214 117 80 / 0.22), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(230 180 110 / 0.1), transparent 70%)",
    },
  },
  {
    id: "ember",
    name: "Ember",
    description: "Smoked oak · copper · amber",
    story: "The glow of a room at golden hour. Smoky neutrals and burnished amber make even a late night feel warm.",
    pigments: ["#edd8af", "#ce9a55", "#80503b"],
    accent: "ember",
    scale: ["#fff6eb", "#fce8cc", "#f5d6a6", "#e9bf7d", "#dfaf67", "#d8a35a", "#95601e", "#7e5018", "#674013", "#4f310e"],
    light: {
      chrome: "#ebe0d1",
      surface: "#fdfaf6",
      raised: "#fffefc",
      sunken: "#f6efe6",
      page: "#ffffff",
      text: "#352b22",
      dim: "#6b5e50",
      faint: "#776859",
      ink: "#2a1f14",
      shadow: "#2a1f14",
      folderTint: "#e7b86e",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(230 140 30 / 0.2), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(220 80 40 / 0.1), transparent 70%)",
    },
    dark: {
      chrome: "#100e0c",
      surface: "#1a1715",
      raised: "#24201d",
      sunken: "#151311",
      page: "#33302c",
      text: "#ece8e3",
      dim: "#c5b7a5",
      faint: "#aa9985",
      ink: "#fff6ea",
      shadow: "#080503",
      folderTint: "#e7b86e",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(230 140 30 / 0.24), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(220 70 30 / 0.12), transparent 70%)",
    },
  },
  {
    id: "blossom",
    name: "Blossom",
    description: "Petal · silk · rosewood",
    story: "A softer point of view. Blush-tinted whites, rosewood shadows, and the delicate color of pressed petals.",
    pigments: ["#f1dce2", "#d5a0b0", "#92546d"],
    accent: "blossom",
    scale: ["#fff3f5", "#fce2e9", "#f6c8d5", "#edacc0", "#e59ab2", "#dc8ca6", "#ae3e65", "#953254", "#7c2845", "#612037"],
    light: {
      chrome: "#f1d9e1",
      surface: "#fff9fa",
      raised: "#fffdfd",
      sunken: "#f9ecf0",
      page: "#ffffff",
      text: "#402c36",
      dim: "#765c69",
      faint: "#7b6370",
      ink: "#3a1f2a",
      shadow: "#3a1f2a",
      folderTint: "#e7a0b7",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(193 63 107 / 0.18), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(180 140 230 / 0.16), transparent 70%)",
    },
    dark: {
      chrome: "#1b1016",
      surface: "#24171e",
      raised: "#2e1f27",
      sunken: "#1f141a",
      page: "#3a2c32",
      text: "#f3e6eb",
      dim: "#d4b6c4",
      faint: "#bb9ba9",
      ink: "#ffe9f0",
      shadow: "#0b0408",
      folderTint: "#e7a0b7",
      glow: "radial-gradient(1200px 640px at 0% 0%, rgb(228 95 137 / 0.26), transparent 70%), radial-gradient(1000px 560px at 100% 0%, rgb(180 140 230 / 0.14), transparent 70%)",
    },
  },
  {
    id: "porcelain",
    name: "Porcelain",
    description: "Chalk · linen · French blue",
    story: "Light, space, and a single blue note. An airy palette inspired by glazed ceramics and sunlit ateliers.",
    pigments: ["#e8e9e6", "#b5c2de", "#586caa"],
    accent: "porcelain",
    scale: ["#f3f5ff", "#e4e9fc", "#cdd6f6", "#b6c3ee", "#a4b4e8", "#95a7e0", "#4f63ad", "#415393", "#344378", "#28345d"],
    light: {
      chrome: "#e8ebef",
      surface: "#fafbfe",
      raised: "#ffffff",
      sunken: "#f0f2f7",
      page: "#ffffff",
      text: "#2b3348",
      dim: "#5b647b",
      faint: "#656d82",
      ink: "#24314f",
      shadow: "#263455",
      folderTint: "#a8b7df",
      glow: "radial-gradient(ellipse at 85% 0%, #c4d0ee66, transparent 65%)",
    },
    dark: {
      chrome: "#161922",
      surface: "#1d222e",
      raised: "#272e3e",
      sunken: "#191e29",
      page: "#323b50",
      text: "#edf0f8",
      dim: "#bac3db",
      faint: "#a0abc5",
      ink: "#eef2ff",
      shadow: "#070a12",
      folderTint: "#a8b7df",
      glow: "radial-gradient(ellipse at 85% 0%, #7c94ce24, transparent 65%)",
    },
  },
  {
    id: "lagoon",
    name: "Lagoon",
    description: "Sea salt · jade · verdigris",
    story: "Where pale stone meets a sheltered sea. Mineral greens and turquoise patina, fresh without feeling cold.",
    pigments: ["#dae9da", "#86bbae", "#317a71"],
    accent: "lagoon",
    scale: ["#eef9f6", "#d6eee6", "#b4dfd2", "#8fcebc", "#78c2ae", "#65b7a2", "#26735f", "#1e614f", "#174e40", "#113c31"],
    light: {
      chrome: "#dce9e2",
      surface: "#f5fbf7",
      raised: "#fcfefb",
      sunken: "#e9f3ec",
      page: "#fffffb",
      text: "#263f39",
      dim: "#526b60",
      faint: "#5d7267",
      ink: "#183f35",
      shadow: "#173e35",
      folderTint: "#8bc7b3",
      glow: "radial-gradient(ellipse at 0% 0%, #8ccbb35c, transparent 65%), radial-gradient(ellipse at 100% 100%, #e2d6a333, transparent 60%)",
    },
    dark: {
      chrome: "#0c1a18",
      surface: "#142420",
      raised: "#1e302b",
      sunken: "#10201d",
      page: "#2a4038",
      text: "#e5f0e8",
      dim: "#b0cabe",
      faint: "#92b3a5",
      ink: "#e8fff1",
      shadow: "#020c08",
      folderTint: "#8bc7b3",
      glow: "radial-gradient(ellipse at 0% 0%, #4d9b792e, transparent 65%)",
    },
  },
  {
    id: "solstice",
    name: "Solstice",
    description: "Oat · honey · antique brass",
    story: "An endless summer afternoon. Oat-colored paper and honeyed brass lend a mellow, sun-warmed clarity.",
    pigments: ["#efe8cb", "#cdb975", "#8c793c"],
    accent: "solstice",
    scale: ["#fcf8e9", "#f3eacb", "#e7d9a2", "#d8c77c", "#ceba67", "#c4ae56", "#806b25", "#6d5a1e", "#594918", "#453813"],
    light: {
      chrome: "#eae5d2",
      surface: "#fcfaf0",
      raised: "#fffdf5",
      sunken: "#f2eedf",
      page: "#fffef7",
      text: "#3b3826",
      dim: "#696447",
      faint: "#70694e",
      ink: "#3b3418",
      shadow: "#3b341b",
      folderTint: "#d8c688",
      glow: "radial-gradient(ellipse at 100% 0%, #d9c68161, transparent 65%)",
    },
    dark: {
      chrome: "#181810",
      surface: "#222219",
      raised: "#2e2d21",
      sunken: "#1c1c14",
      page: "#3b3a2b",
      text: "#f0eddd",
      dim: "#cac4a3",
      faint: "#afa882",
      ink: "#fffbe3",
      shadow: "#0a0902",
      folderTint: "#d8c688",
      glow: "radial-gradient(ellipse at 100% 0%, #bca14424, transparent 65%)",
    },
  },
  {
    id: "inkstone",
    name: "Inkstone",
    description: "Silver · graphite · charcoal",
    story: "The beauty of restraint. Silvery light and velvety graphite let your work take center stage.",
    pigments: ["#dedfdf", "#959ca4", "#383f49"],
    accent: "inkstone",
    scale: ["#f4f5f6", "#e6e8eb", "#d0d4d9", "#b9bec6", "#aab0ba", "#9ba3af", "#586170", "#49515f", "#3b424e", "#2d333d"],
    light: {
      chrome: "#e5e7e9",
      surface: "#fafbfc",
      raised: "#ffffff",
      sunken: "#f0f1f3",
      page: "#ffffff",
      text: "#2b3038",
      dim: "#5b626d",
      faint: "#666d78",
      ink: "#282f39",
      shadow: "#1f2630",
      folderTint: "#a6afbd",
      glow: "radial-gradient(ellipse at 0% 0%, #ffffff70, transparent 65%)",
    },
    dark: {
      chrome: "#101214",
      surface: "#191c20",
      raised: "#25292e",
      sunken: "#14171a",
      page: "#343940",
      text: "#eceff2",
      dim: "#bdc3cb",
      faint: "#9da6b2",
      ink: "#f0f3f8",
      shadow: "#000000",
      folderTint: "#a6afbd",
      glow: "radial-gradient(ellipse at 0% 0%, #939ca516, transparent 65%)",
    },
  },
];

// The palette with that id, or the first one when no palette has it.
export function paletteById(id: string | null | undefined): Palette {
  return PALETTES.find((p) => p.id === id) ?? PALETTES[0];
}

// The accent of a palette for a scheme: shade 6 in light, shade 5 in dark.
export function accentOf(palette: Palette, scheme: Scheme): string {
  return palette.scale[scheme === "dark" ? 5 : 6];
}

function channels(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) throw new Error(`not a #rrggbb colour: ${hex}`);
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

// Two #rrggbb colours mixed at a fraction f of the second: each channel round(a × (1 − f) + b × f).
export function mixHex(a: string, b: string, f: number): string {
  const x = channels(a);
  const y = channels(b);
  return `#${x
    .map((c, i) =>
      Math.round(c * (1 - f) + y[i] * f)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

// The scheme in use: the style when it is light or dark, else the system's preference.
export function resolveScheme(style: string | null | undefined, systemDark: boolean): Scheme {
  if (style === "light" || style === "dark") return style;
  return systemDark ? "dark" : "light";
}

// Relative luminance of a #rrggbb colour (WCAG), for contrast checks.
function luminance(hex: string): number {
  const lin = channels(hex).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}
