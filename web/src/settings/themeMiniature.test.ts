// @vitest-environment happy-dom
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { DetailedMiniature } from "./ThemeStudio";

describe("the detailed miniature of the current theme's card", () => {
  const host = document.createElement("div");
  host.innerHTML = renderToStaticMarkup(createElement(DetailedMiniature));
  const texts = (selector: string) => [...host.querySelectorAll(selector)].map((el) => el.textContent);
  it.each<[string, string, (string | null)[]]>([
    ["the path", ".theme-detail__path", ["My workspace"]],
    ["the sections", ".theme-detail__section", ["PLACES", "WORKSPACE"]],
    ["the places", ".theme-detail__place", ["Home", "Documents", "Pictures"]],
    ["the active place", '.theme-detail__place[data-active="true"]', ["Documents"]],
    ["the heading", ".theme-detail__heading", ["Documents"]],
    ["the items", ".theme-detail__item", ["Projects", "Inspiration", "Archive", "Landscape.jpg", "Notes.md", "Ideas.txt"]],
    ["the selected item", '.theme-detail__item[data-selected="true"]', ["Inspiration"]],
    ["the status line", ".theme-detail__status > span", ["6 items", "1 selected"]],
  ])("draws %s", (_what, selector, expected) => {
    expect(texts(selector)).toEqual(expected);
  });

  it("draws folders in the folder colour and the photo in the first two pigments", () => {
    const icons = [...host.querySelectorAll<HTMLElement>(".theme-detail__item .theme-detail__icon")];
    expect(icons.slice(0, 3).every((i) => i.style.background.includes("--tp-folder"))).toBe(true);
    expect(icons[3].style.backgroundImage).toMatch(/--tp-pigment-1.*--tp-pigment-2/);
  });
});
