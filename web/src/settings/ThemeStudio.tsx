// The Appearance page's theme studio: the colour scheme, the current palette's card and the gallery of
// every palette, each drawn in its own colours for the scheme in use.
import { Group, SegmentedControl, SimpleGrid, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconCheck } from "@tabler/icons-react";
import type { CSSProperties } from "react";

import { usePrefs } from "../prefs/PrefsProvider";
import { PALETTES, previewVariables, useTheme, type Palette, type Scheme, type StylePreference } from "../theme";

const SCHEMES: { value: StylePreference; label: string }[] = [
  { value: "auto", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

// A small picture of the window in the palette's colours: a bar with three dots, three places (the
// second active) and three folders (the second selected).
function Miniature({ height = 74 }: { height?: number }) {
  const bar = (width: string, background: string, extra: CSSProperties = {}) => (
    <div style={{ height: 5, width, borderRadius: 3, background, ...extra }} />
  );
  return (
    <div className="theme-mini" style={{ height, background: "var(--tp-chrome)", backgroundImage: "var(--tp-glow)" }}>
      <div className="theme-mini__bar">
        {[0, 1, 2].map((i) => (
          <span key={i} className="theme-mini__dot" />
        ))}
      </div>
      <div className="theme-mini__body">
        <div className="theme-mini__side">
          {[0, 1, 2].map((i) => bar("80%", i === 1 ? "var(--tp-active)" : "var(--tp-dim)", { opacity: i === 1 ? 1 : 0.45 }))}
        </div>
        <div className="theme-mini__files" style={{ background: "var(--tp-surface)" }}>
          {[0, 1, 2].map((i) => (
            <div key={i} className="theme-mini__item" style={{ background: i === 1 ? "var(--tp-selected)" : undefined }}>
              <div style={{ width: 12, height: 9, borderRadius: 2, background: "var(--tp-folder)" }} />
              {bar("60%", "var(--tp-text)", { opacity: 0.5 })}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

// The detailed picture of the window for the current palette's card: a workspace with its places, a
// folder of three folders (the second selected), a photo and two documents, and the status line.
const DETAILED_PLACES = ["Home", "Documents", "Pictures"];
const DETAILED_ITEMS: { name: string; kind: "folder" | "photo" | "document" }[] = [
  { name: "Projects", kind: "folder" },
  { name: "Inspiration", kind: "folder" },
  { name: "Archive", kind: "folder" },
  { name: "Landscape.jpg", kind: "photo" },
  { name: "Notes.md", kind: "document" },
  { name: "Ideas.txt", kind: "document" },
];

export function DetailedMiniature() {
  const icon = (kind: (typeof DETAILED_ITEMS)[number]["kind"]) =>
    kind === "folder" ? (
      <span className="theme-detail__icon" style={{ background: "var(--tp-folder)" }} />
    ) : kind === "photo" ? (
      <span
        className="theme-detail__icon"
        style={{
          backgroundImage:
            "linear-gradient(var(--tp-landscape-shade), var(--tp-landscape-shade)), linear-gradient(160deg, var(--tp-pigment-1), var(--tp-pigment-2))",
          backgroundBlendMode: "multiply",
        }}
      />
    ) : (
      <span className="theme-detail__icon theme-detail__icon--document" />
    );
  return (
    <div
      className="theme-mini theme-detail"
      data-testid="theme-detail"
      aria-hidden
      style={{ background: "var(--tp-chrome)", backgroundImage: "var(--tp-glow)", color: "var(--tp-text)" }}
    >
      <div className="theme-mini__bar">
        {[0, 1, 2].map((i) => (
          <span key={i} className="theme-mini__dot" />
        ))}
        <span className="theme-detail__path">My workspace</span>
      </div>
      <div className="theme-mini__body">
        <div className="theme-mini__side">
          <span className="theme-detail__section">PLACES</span>
          {DETAILED_PLACES.map((place, i) => (
            <span
              key={place}
              className="theme-detail__place"
              data-active={i === 1 || undefined}
              style={i === 1 ? { background: "var(--tp-active)" } : { color: "var(--tp-dim)" }}
            >
              {place}
            </span>
          ))}
          <span className="theme-detail__section">WORKSPACE</span>
        </div>
        <div className="theme-mini__files" style={{ background: "var(--tp-surface)" }}>
          <span className="theme-detail__heading">Documents</span>
          {DETAILED_ITEMS.map((item, i) => (
            <span
              key={item.name}
              className="theme-mini__item theme-detail__item"
              data-selected={i === 1 || undefined}
              style={{ background: i === 1 ? "var(--tp-selected)" : undefined }}
            >
              {icon(item.kind)}
              {item.name}
            </span>
          ))}
          <span className="theme-detail__status" style={{ color: "var(--tp-dim)" }}>
            <span>6 items</span>
            <span>1 selected</span>
          </span>
        </div>
      </div>
    </div>
  );
}

function Dots({ colours, label }: { colours: readonly string[]; label?: string }) {
  return (
    <Group gap={4} aria-label={label} role={label ? "img" : undefined}>
      {colours.map((c, i) => (
        <span key={i} className="theme-dot" style={{ background: c }} />
      ))}
    </Group>
  );
}

function FeatureCard({ palette, scheme }: { palette: Palette; scheme: Scheme }) {
  const side = palette[scheme];
  const vars = previewVariables(palette, scheme) as CSSProperties;
  return (
    <div className="theme-feature" style={{ ...vars, background: "var(--tp-chrome)", color: "var(--tp-text)" }}>
      <Stack gap={6} style={{ flex: 1 }}>
        <Group gap={6}>
          <span className="theme-dot" style={{ background: "var(--tp-accent)" }} />
          <Text size="xs" fw={700} style={{ letterSpacing: 1 }}>
            YOUR CURRENT THEME
          </Text>
        </Group>
        <Text fw={700} size="lg">
          {palette.name}
        </Text>
        <Text size="sm" style={{ color: "var(--tp-dim)" }}>
          {palette.story}
        </Text>
        <Dots
          colours={[side.chrome, side.surface, palette.pigments[1], "var(--tp-accent)", side.text]}
          label={`${palette.name} palette colors`}
        />
      </Stack>
      <div className="theme-feature__mini">
        <DetailedMiniature />
      </div>
    </div>
  );
}

export function ThemeStudio() {
  const { prefs, setPrefs } = usePrefs();
  const { palette, scheme } = useTheme();
  return (
    <Stack gap="md" data-testid="theme-studio">
      <Group justify="space-between" align="flex-end">
        <div>
          <Text fw={700}>A space that feels like you.</Text>
          <Text size="sm" c="dimmed">
            Twelve palettes, composed for day and night.
          </Text>
        </div>
        <SegmentedControl
          size="xs"
          aria-label="Color scheme"
          data={SCHEMES}
          value={prefs.theme}
          onChange={(theme) => setPrefs({ theme: theme as StylePreference })}
        />
      </Group>
      <FeatureCard palette={palette} scheme={scheme} />
      <Group justify="space-between">
        <Text size="xs" fw={700} style={{ letterSpacing: 1 }}>
          THE COLLECTION
        </Text>
        <Text size="xs" c="dimmed">
          Light &amp; dark in every theme
        </Text>
      </Group>
      <ThemeGallery value={palette.id} scheme={scheme} onChange={(id) => setPrefs({ palette: id })} />
      <Text size="xs" c="dimmed">
        Applied instantly. Saved automatically.
      </Text>
    </Stack>
  );
}

// The palettes as a radio group of cards.
function ThemeGallery(p: { value: string; scheme: Scheme; onChange(id: string): void; name?: string }) {
  return (
    <SimpleGrid role="radiogroup" aria-label={p.name ?? "Theme"} className="theme-gallery" spacing={14} verticalSpacing={14}>
      {PALETTES.map((palette) => {
        const chosen = palette.id === p.value;
        return (
          <UnstyledButton
            key={palette.id}
            role="radio"
            aria-checked={chosen}
            aria-label={palette.name}
            className={`theme-card${chosen ? " theme-card--chosen" : ""}`}
            style={previewVariables(palette, p.scheme) as CSSProperties}
            onClick={() => p.onChange(palette.id)}
            data-palette={palette.id}
          >
            <Miniature />
            <Group justify="space-between" mt={6} wrap="nowrap">
              <Text size="sm" fw={600}>
                {palette.name}
              </Text>
              <Dots colours={palette.pigments} />
            </Group>
            <Text size="xs" c="dimmed">
              {palette.description}
            </Text>
            {chosen && (
              <span className="theme-card__check">
                <IconCheck size={12} stroke={3} />
              </span>
            )}
          </UnstyledButton>
        );
      })}
    </SimpleGrid>
  );
}
