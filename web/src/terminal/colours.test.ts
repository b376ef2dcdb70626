import { describe, expect, it } from "vitest";

import { hex, mix, parseColour, terminalColours, type Rgba } from "./colours";

describe("colours from the style", () => {
  it.each([
    { text: "#abc", want: [170, 187, 204, 1] },
    { text: "#0a0B0c", want: [10, 11, 12, 1] },
    { text: "#00000080", want: [0, 0, 0, 128 / 255] },
    { text: "rgb(1, 2, 3)", want: [1, 2, 3, 1] },
    { text: "rgba(1, 2, 3, 0.5)", want: [1, 2, 3, 0.5] },
    { text: "rgb(1 2 3 / 50%)", want: [1, 2, 3, 0.5] },
    { text: "color(srgb 1 0.5 0)", want: [255, 127.5, 0, 1] },
    { text: "color-mix(in srgb, red 20%, blue)", want: null },
    { text: "", want: null },
  ])("$text", ({ text, want }) => {
    expect(parseColour(text)).toEqual(want);
  });
});

describe("the terminal's colours", () => {
  const style: Record<string, string> = {
    "--surface": "#ffffff",
    "--mantine-color-text": "#101010",
    "--accent": "#0000ff",
    "--term-red": "#ff0000",
    "--term-black": "#000000",
    "--term-bright-white": "#ffffff",
  };
  const read = (name: string): Rgba | null => (style[name] ? parseColour(style[name]) : null);
  const { theme, find } = terminalColours(read);

  it("takes the background, text and accent of the panel", () => {
    expect([theme.background, theme.foreground, theme.cursor, theme.cursorAccent]).toEqual([
      "#ffffff",
      "#101010",
      "#0000ff",
      "#ffffff",
    ]);
    expect(theme.selectionBackground).toBe("rgba(0, 0, 255, 0.28)");
    expect(theme.selectionInactiveBackground).toBe("rgba(128, 128, 128, 0.2)");
    expect([
      theme.scrollbarSliderBackground,
      theme.scrollbarSliderHoverBackground,
      theme.scrollbarSliderActiveBackground,
    ]).toEqual(["rgba(128, 128, 128, 0.25)", "rgba(128, 128, 128, 0.4)", "rgba(128, 128, 128, 0.5)"]);
  });

  it("draws colours 12 % toward the accent, black and white 35 % toward the text", () => {
    expect(theme.red).toBe(hex(mix([255, 0, 0, 1], [0, 0, 255, 1], 0.12)));
    expect(theme.red).toBe("#e0001f");
    expect(theme.black).toBe("#060606");
    expect(theme.brightWhite).toBe("#ababab");
    // Colours the style does not set stay the terminal's own.
    expect(theme.green).toBeUndefined();
  });

  it("highlights matches in the accent over the background, in the #rrggbb form the find add-on needs", () => {
    expect(find.matchBackground).toBe("#c7c7ff");
    expect(find.activeMatchBackground).toBe("#7373ff");
    expect(find.matchBorder).toBe("#0000ff");
    expect(Object.values(find).every((c) => /^#[0-9a-f]{6}$/.test(c))).toBe(true);
  });

  it("falls back to plain colours when the style has none", () => {
    const bare = terminalColours(() => null).theme;
    expect([bare.background, bare.foreground]).toEqual(["#ffffff", "#000000"]);
  });
});
