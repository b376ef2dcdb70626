// Sanitising of document HTML before it is shown: only text structure and embedded pictures remain.

const REMOVED = new Set([
  "script",
  "style",
  "iframe",
  "object",
  "embed",
  "link",
  "meta",
  "form",
  "input",
  "button",
  "textarea",
  "select",
  "svg",
  "math",
  "template",
  "noscript",
]);
const KEPT = new Set([
  "p",
  "div",
  "section",
  "figure",
  "figcaption",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "strong",
  "b",
  "em",
  "i",
  "u",
  "s",
  "sub",
  "sup",
  "ul",
  "ol",
  "li",
  "table",
  "thead",
  "tbody",
  "tfoot",
  "tr",
  "td",
  "th",
  "caption",
  "img",
  "br",
  "blockquote",
  "pre",
  "code",
  "span",
  "hr",
]);
const DATA_PICTURE = /^data:image\/(png|jpeg|jpg|gif|webp|bmp);base64,/i;

function clean(node: Element, doc: Document): void {
  for (const child of Array.from(node.children)) {
    const tag = child.tagName.toLowerCase();
    if (REMOVED.has(tag)) {
      child.remove();
      continue;
    }
    clean(child, doc);
    if (tag === "a") {
      const hasText = (child.textContent ?? "").trim() !== "";
      if (!hasText && !child.querySelector("img")) {
        child.remove();
        continue;
      }
      const span = doc.createElement("span");
      span.className = "preview-doc__link";
      const target = child.getAttribute("href");
      if (target && !target.startsWith("#")) span.title = target;
      span.append(...Array.from(child.childNodes));
      child.replaceWith(span);
      continue;
    }
    if (!KEPT.has(tag)) {
      child.replaceWith(...Array.from(child.childNodes));
      continue;
    }
    for (const attr of Array.from(child.attributes)) {
      const name = attr.name.toLowerCase();
      const keep =
        ((tag === "td" || tag === "th") && (name === "colspan" || name === "rowspan") && /^\d{1,3}$/.test(attr.value)) ||
        (tag === "img" && name === "alt") ||
        (tag === "img" && name === "src" && DATA_PICTURE.test(attr.value));
      if (!keep) child.removeAttribute(attr.name);
    }
    if (tag === "img" && !child.hasAttribute("src")) child.remove();
  }
}

export function sanitizeHtml(html: string): string {
  const doc = new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, "text/html");
  clean(doc.body, doc);
  return doc.body.innerHTML;
}

export function wordCount(text: string): number {
  return text.split(/\s+/u).filter((w) => w !== "").length;
}
