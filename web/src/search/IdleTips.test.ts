// @vitest-environment happy-dom
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { IdleTips } from "./IdleTips";

// The lines of the idle state as a reader sees them, and the key texts and emphasis among them.
function lines(contents: boolean) {
  const host = document.createElement("div");
  host.innerHTML = renderToStaticMarkup(createElement(IdleTips, { contents, where: "Home" }));
  return {
    text: [...host.children].map((el) => el.textContent),
    keys: [...host.querySelectorAll("kbd")].map((el) => el.textContent),
    stressed: [...host.querySelectorAll("em")].map((el) => el.textContent),
  };
}

describe("the idle state of the search results", () => {
  it.each([
    {
      target: "names",
      contents: false,
      text: [
        "Search names in Home",
        "Words match in any order, accents optional — resume q3 finds Q3-Résumé.pdf",
        "Use Filters for kind, size and date, or Wildcards like *.jpg",
        "In This folder, tag:work finds tagged files",
      ],
      keys: ["resume q3", "*.jpg", "tag:work"],
      stressed: ["Q3-Résumé.pdf", "This folder"],
    },
    {
      target: "contents",
      contents: true,
      text: [
        "Find text inside files in Home",
        "Searches UTF-8 and BOM-marked UTF-16 text files",
        "PDFs, Office documents and binary files are skipped",
        "Narrow by file name or extension in Filters",
      ],
      keys: [],
      stressed: [],
    },
  ])("lists the tips of a search by $target", ({ contents, text, keys, stressed }) => {
    expect(lines(contents)).toEqual({ text, keys, stressed });
  });
});
