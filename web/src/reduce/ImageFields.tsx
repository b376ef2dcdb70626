// The "Reduce Image Size" dialog's size cards with the custom side, and the lines of its estimate.
import { NumberInput, Loader, SimpleGrid, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconAdjustments, IconDeviceDesktop, IconMail, IconPhoto, IconWorld, type Icon } from "@tabler/icons-react";
import type { Dispatch, SetStateAction } from "react";

import { formatSize } from "../format/format";
import { dimensionsText, MAX_SIDE, MIN_SIDE, percentSaved, SIZES, type Combined, type ImageForm } from "./model";

const SIZE_ICONS: Record<string, Icon> = {
  mail: IconMail,
  world: IconWorld,
  "device-desktop": IconDeviceDesktop,
  photo: IconPhoto,
  adjustments: IconAdjustments,
};

export type Estimate = { state: "running" | "done"; value: Combined | null; stale: Combined | null };

// The cards of the longest side, each drawn as the share of the image it keeps, and the custom side.
export function SizeChoices(p: {
  form: ImageForm;
  setForm: Dispatch<SetStateAction<ImageForm>>;
  valid: boolean;
  dims: { width: number; height: number } | null;
}) {
  const { form, setForm, valid, dims } = p;
  const size = SIZES.find((s) => s.value === form.size)!;
  const ratio = dims ? dims.width / dims.height : 4 / 3;
  const longest = dims ? Math.max(dims.width, dims.height) : 4032;
  return (
    <>
      <SimpleGrid cols={5} spacing="xs">
        {SIZES.map((s) => {
          const SizeIcon = SIZE_ICONS[s.icon];
          const boxW = Math.min(60, 36 * ratio);
          const boxH = boxW / ratio;
          const cardSide = s.value === "original" ? longest : s.value === "custom" ? (form.custom ?? longest) : Number(s.value);
          const inner = Math.min(1, cardSide / longest);
          return (
            <UnstyledButton
              key={s.value}
              onClick={() => setForm((f) => ({ ...f, size: s.value }))}
              data-size={s.value}
              aria-pressed={form.size === s.value}
              style={{
                border: `1px solid var(--mantine-color-${form.size === s.value ? "blue-6" : "default-border"})`,
                borderRadius: 6,
                padding: 6,
                textAlign: "center",
              }}
            >
              <div
                style={{
                  width: boxW,
                  height: boxH,
                  margin: "0 auto",
                  border: "1px dashed var(--mantine-color-dimmed)",
                  position: "relative",
                }}
              >
                <div
                  style={{
                    width: boxW * inner,
                    height: boxH * inner,
                    background: "var(--mantine-color-blue-light)",
                    position: "absolute",
                    bottom: 0,
                    left: 0,
                  }}
                />
              </div>
              <SizeIcon size={14} />
              <Text size="xs" fw={500}>
                {s.label}
              </Text>
              <Text size="xs" c="dimmed">
                {s.value === "custom" && valid && form.size === "custom" ? `${form.custom} px` : s.detail}
              </Text>
            </UnstyledButton>
          );
        })}
      </SimpleGrid>
      <Text size="xs" c="dimmed">
        {size.hint}
      </Text>
      {form.size === "custom" && (
        <NumberInput
          label="Longest side"
          min={MIN_SIDE}
          max={MAX_SIDE}
          step={100}
          allowDecimal={false}
          thousandSeparator=" "
          suffix=" px"
          value={form.custom ?? ""}
          error={!valid}
          onChange={(v) => setForm((f) => ({ ...f, custom: typeof v === "number" ? v : null }))}
        />
      )}
    </>
  );
}

// The estimate of the copies: their dimensions, their size and, for several images, the total.
export function EstimateLines(p: {
  estimate: Estimate;
  valid: boolean;
  count: number;
  dims: { width: number; height: number } | null;
  side: number | null;
}) {
  const { estimate, valid, count, dims, side } = p;
  const one = count === 1;
  const shown = estimate.value ?? estimate.stale;
  const dimensions = () => dimensionsText(count, dims, side);
  const fileSize = () => {
    if (!shown) return estimate.state === "running" ? "Estimating\u2026" : "Could not be estimated";
    if (!shown.shrinks) return `${formatSize(shown.before)} (already compact; no copy would be made)`;
    const percent = percentSaved(shown.before, shown.after);
    return `${formatSize(shown.before)} \u2192 ~${formatSize(shown.after)}` + (percent > 0 ? ` \u2212${percent}%` : "");
  };
  const explain = shown?.sampled
    ? `Estimated from ${shown.used} of ${count} images`
    : "Estimated from a quick trial; the copy usually lands within about 10%";
  return (
    <Stack gap={2} data-testid="reduce-estimate" data-state={estimate.state}>
      {!valid ? (
        <Text size="sm">
          Enter a size from {MIN_SIDE} to {MAX_SIDE.toLocaleString("en-US")} px.
        </Text>
      ) : (
        <>
          <Text size="sm">Dimensions: {dimensions()}</Text>
          <Text size="sm" title={explain} opacity={estimate.state === "running" && shown ? 0.5 : 1}>
            {one ? "File size" : "Average size"}: {fileSize()}
            {estimate.state === "running" && <Loader size="xs" ml="xs" aria-label="Estimating" />}
          </Text>
          {!one && shown?.shrinks && (
            <Text size="sm">
              Total: {formatSize(shown.before * count)} {"\u2192"} ~{formatSize(shown.after * count)}
            </Text>
          )}
        </>
      )}
    </Stack>
  );
}
