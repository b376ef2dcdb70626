import { describe, expect, it } from "vitest";

import { buildTheme, darkScale, grayScale, variablesResolver } from "./mantine";
import { accentOf, contrastRatio, mixHex, paletteById, PALETTES, resolveScheme, SIDE_ROLES } from "./palettes";
import { canEnlarge, canShrink, scaleDown, scaleUp, SCALE_STEPS } from "./scale";
import { previewVariables, schemeVariables, SHARED_VARIABLES } from "./vars";

const HEX = /^#[0-9a-f]{6}$/;
const SCHEMES = ["light", "dark"] as const;

const ROOT_VARIABLES = [
  "--chrome",
  "--chrome-glow",
  "--surface",
  "--mantine-color-body",
  "--surface-raised",
  "--mantine-color-default",
  "--surface-sunken",
  "--page-bg",
  "--mantine-color-text",
  "--text-dim",
  "--mantine-color-dimmed",
  "--text-faint",
  "--ink",
  "--shadow-ink",
  "--folder-tint",
  "--field-bg",
  "--field-bg-hover",
  "--border",
  "--border-strong",
  "--hover",
  "--press",
  "--selected-bg",
  "--selected-bg-strong",
  "--selected-border",
  "--sidebar-active",
  "--folder-color",
  "--page-border",
  "--segment-indicator",
  "--card-shadow",
  "--shadow-pop",
  "--remote-marker",
  "--checker-a",
  "--checker-b",
  "--code-bg",
  ...["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"].flatMap((c) => [
    `--term-${c}`,
    `--term-bright-${c}`,
  ]),
];

describe("palettes", () => {
  it("are the twelve in their order, each its own accent", () => {
    expect(PALETTES.map((p) => p.id)).toEqual([
      "tovrel",
      "fjord",
      "midnight",
      "aurora",
      "moss",
      "dune",
      "ember",
      "blossom",
      "porcelain",
      "lagoon",
      "solstice",
      "inkstone",
    ]);
    for (const p of PALETTES) {
      expect(p.accent).toBe(p.id);
      expect(p.description.split(" · ")).toHaveLength(3);
      expect(p.story.length).toBeGreaterThan(0);
    }
  });

  it.each(PALETTES.flatMap((p) => SCHEMES.map((s) => [p.id, s] as const)))("%s %s has every role as #rrggbb", (id, scheme) => {
    const p = paletteById(id);
    for (const role of SIDE_ROLES) expect(p[scheme][role]).toMatch(HEX);
    expect(p.scale).toHaveLength(10);
    for (const c of [...p.scale, ...p.pigments]) expect(c).toMatch(HEX);
  });

  it.each(PALETTES.flatMap((p) => SCHEMES.map((s) => [p.id, s] as const)))("%s %s sets every root variable", (id, scheme) => {
    const vars = schemeVariables(paletteById(id), scheme);
    for (const name of ROOT_VARIABLES) expect(vars, name).toHaveProperty([name]);
    expect(Object.values(vars).every((v) => typeof v === "string" && v.length > 0)).toBe(true);
  });

  it.each(PALETTES.flatMap((p) => SCHEMES.map((s) => [p.id, s] as const)))(
    "%s %s text and accent read on the surface",
    (id, scheme) => {
      const p = paletteById(id);
      const side = p[scheme];
      for (const role of ["text", "dim", "faint"] as const)
        expect(contrastRatio(side[role], side.surface), role).toBeGreaterThanOrEqual(4.5);
      expect(contrastRatio(accentOf(p, scheme), side.surface)).toBeGreaterThanOrEqual(4.5);
    },
  );

  it("paints a glow only where the palette has one", () => {
    expect(schemeVariables(paletteById("tovrel"), "light")["--chrome-glow"]).toBe("none");
    expect(schemeVariables(paletteById("porcelain"), "dark")["--chrome-glow"]).toBe(
      "radial-gradient(ellipse at 85% 0%, #7c94ce24, transparent 65%)",
    );
    expect(PALETTES.filter((p) => p.light.glow && p.dark.glow)).toHaveLength(11);
  });

  it.each([
    ["lagoon", "lagoon"],
    ["nope", "tovrel"],
    [null, "tovrel"],
    ["", "tovrel"],
  ])("looks up %s as %s", (id, expected) => {
    expect(paletteById(id).id).toBe(expected);
  });

  it.each([
    ["tovrel", "light", "#315fa5"],
    ["tovrel", "dark", "#74a5e5"],
    ["ember", "dark", "#d8a35a"],
  ] as const)("accent of %s in %s is %s", (id, scheme, accent) => {
    expect(accentOf(paletteById(id), scheme)).toBe(accent);
  });
});

describe("colour mixes", () => {
  it.each([
    ["#000000", "#ffffff", 0, "#000000"],
    ["#000000", "#ffffff", 1, "#ffffff"],
    ["#000000", "#ffffff", 0.5, "#808080"],
    ["#fafafa", "#292c33", 0.1, "#e5e5e6"],
    ["#FF0000", "#0000ff", 0.25, "#bf0040"],
  ])("%s toward %s at %d is %s", (a, b, f, out) => {
    expect(mixHex(a, b, f)).toBe(out);
  });

  it("builds the gray and dark scales from the palette", () => {
    const p = paletteById("tovrel");
    const gray = grayScale(p);
    expect(gray).toHaveLength(10);
    expect(gray[0]).toBe(mixHex("#fafafa", "#292c33", 0.025));
    expect(gray[9]).toBe(mixHex("#fafafa", "#292c33", 0.9));
    const dark = darkScale(p);
    expect(dark).toEqual([
      "#dce0e5",
      mixHex("#dce0e5", "#bcc2cc", 0.5),
      "#bcc2cc",
      "#a5adba",
      mixHex("#2f343d", "#e6e9ef", 0.16),
      mixHex("#2f343d", "#e6e9ef", 0.08),
      "#2f343d",
      "#282c33",
      "#23272e",
      "#21252b",
    ]);
    for (const c of [...gray, ...dark]) expect(c).toMatch(HEX);
  });
});

describe("component library theme", () => {
  it("uses the palette's accent as primary colour with shade 6 light and 5 dark", () => {
    const theme = buildTheme(paletteById("moss"));
    expect(theme.primaryColor).toBe("moss");
    expect(theme.primaryShade).toEqual({ light: 6, dark: 5 });
    expect(Object.keys(theme.colors ?? {})).toEqual(expect.arrayContaining([...PALETTES.map((p) => p.id), "gray", "dark"]));
    expect(theme.luminanceThreshold).toBe(0.179);
    expect(theme.autoContrast).toBe(true);
    expect(theme.fontFamily?.startsWith('"Inter Variable", Inter,')).toBe(true);
  });

  it("makes a filled accent lighter on hover in the dark scheme", () => {
    const p = paletteById("fjord");
    const vars = variablesResolver(p)({} as never);
    expect(vars.dark["--mantine-primary-color-filled-hover"]).toBe(p.scale[4]);
    expect(vars.light).not.toHaveProperty("--mantine-primary-color-filled-hover");
    expect(vars.variables["--accent"]).toBe("var(--mantine-primary-color-filled)");
    expect(vars.light["--surface"]).toBe(p.light.surface);
    expect(vars.dark["--surface"]).toBe(p.dark.surface);
  });

  it("shares scheme-independent properties", () => {
    expect(Object.keys(SHARED_VARIABLES)).toEqual([
      "--accent",
      "--cursor-ring",
      "--focus-ring",
      "--drop-bg",
      "--glass",
      "--ease",
    ]);
  });

  it.each(SCHEMES)("gives the preview properties for %s", (scheme) => {
    const p = paletteById("dune");
    const v = previewVariables(p, scheme);
    expect(Object.keys(v)).toHaveLength(15);
    expect(v["--tp-accent"]).toBe(accentOf(p, scheme));
    expect(v["--tp-pigment-3"]).toBe("#a05e46");
    expect(v["--tp-landscape-shade"]).toBe(scheme === "dark" ? "#050a18" : "transparent");
  });
});

describe("scheme and scale", () => {
  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["auto", true, "dark"],
    ["auto", false, "light"],
    ["bogus", false, "light"],
  ])("style %s with a dark system %s is %s", (style, dark, scheme) => {
    expect(resolveScheme(style, dark)).toBe(scheme);
  });

  it("steps through 80 to 200 by ten", () => {
    expect(SCALE_STEPS).toHaveLength(13);
    expect(SCALE_STEPS[0]).toBe(80);
    expect(SCALE_STEPS.at(-1)).toBe(200);
  });

  it.each([
    [100, 110, 90, true, true],
    [80, 90, 80, true, false],
    [200, 200, 190, false, true],
    [105, 110, 100, true, true],
    [250, 200, 200, false, true],
  ])("at %d: up %d, down %d, enlarge %s, shrink %s", (at, up, down, enlarge, shrink) => {
    expect(scaleUp(at)).toBe(up);
    expect(scaleDown(at)).toBe(down);
    expect(canEnlarge(at)).toBe(enlarge);
    expect(canShrink(at)).toBe(shrink);
  });
});
