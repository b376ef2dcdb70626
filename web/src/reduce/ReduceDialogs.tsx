// The "Reduce PDF" and "Reduce Image Size" dialogs: the user's choices, the estimate of the image copies
// while they change, then the reduction and its summary. Mount <ReduceHost/> once; showReducePdf and
// showReduceImages open them.
import { Button, Checkbox, Group, Image, Modal, Radio, SegmentedControl, Stack, Text } from "@mantine/core";
import { useEffect, useMemo, useRef, useState } from "react";

import { notify } from "../failures/NoticeHost";
import { estimateImages, reduceImages, reducePdfs, type ImageEstimate, type Outcome } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { entryUrl } from "../ipc/paths";
import { dialogSlot } from "../menus/slot";
import type { PaneId } from "../state/types";
import {
  combineEstimates,
  copyName,
  formValid,
  jpegOptionLabel,
  JPEG_HINT,
  LOSSLESS_PNG_HINT,
  maxSideOf,
  PDF_QUALITIES,
  pdfNote,
  pdfTitle,
  QUALITIES,
  qualityIdle,
  rememberedImageForm,
  rememberedPdfQuality,
  rememberImageForm,
  rememberPdfQuality,
  samplePositions,
  subjectLine,
  summaryNotice,
  toJpegOf,
  type ImageForm,
  type PdfQuality,
} from "./model";
import { EstimateLines, SizeChoices, type Estimate } from "./ImageFields";

interface ReduceFile {
  key: string; // the entry's name in the tab, or its search reference
  name: string;
  path: string;
  size: number;
}

export interface ReduceRequest {
  paneId: PaneId;
  tabId: string;
  files: ReduceFile[];
  // The window's outcome handler, with the tab id, and its error handler.
  done(outcome: Outcome, tabId: string): void;
  failed(error: unknown): void;
}

const slot = dialogSlot<ReduceRequest & { kind: "pdf" | "image"; closed?(): void }>();
const close = () => slot.close();

export function showReducePdf(request: ReduceRequest): void {
  slot.show({ ...request, kind: "pdf" });
}

export function showReduceImages(request: ReduceRequest): void {
  slot.show({ ...request, kind: "image" });
}

export function ReduceHost() {
  const request = slot.useCurrent();
  if (!request) return null;
  return request.kind === "pdf" ? (
    <PdfDialog key={request.id} request={request} />
  ) : (
    <ImageDialog key={request.id} request={request} />
  );
}

function PdfDialog({ request }: { request: ReduceRequest }) {
  const [quality, setQuality] = useState<PdfQuality>(rememberedPdfQuality());
  const names = request.files.map((f) => f.name);
  const submit = () => {
    rememberPdfQuality(quality);
    close();
    reducePdfs({
      paneId: request.paneId,
      tabId: request.tabId,
      fileNames: request.files.map((f) => f.key),
      quality,
      opId: opId("reduce-pdf"),
    }).then((report) => {
      request.done(report.outcome, request.tabId);
      const notice = summaryNotice(report.reductions, "PDF");
      if (notice) notify(notice);
    }, request.failed);
  };
  return (
    <Modal opened onClose={close} title={pdfTitle(names)} size="md" data-testid="reduce-pdf-dialog">
      <Stack gap="sm">
        <Radio.Group label="Quality" value={quality} onChange={(v) => setQuality(v as PdfQuality)}>
          <Stack gap="xs" mt="xs">
            {PDF_QUALITIES.map((q) => (
              <Radio key={q.value} value={q.value} label={q.label} description={q.hint} data-quality={q.value} />
            ))}
          </Stack>
        </Radio.Group>
        <Text size="xs" c="dimmed">
          {pdfNote(names.length)}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button data-autofocus onClick={submit} data-testid="reduce-confirm">
            Reduce
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

// Asks the core for the estimate of the sample at once, then 120 ms after each change; a newer change
// drops the answer of an older one.
function useEstimate(request: ReduceRequest, form: ImageForm): Estimate {
  const [estimate, setEstimate] = useState<Estimate>({ state: "running", value: null, stale: null });
  const first = useRef(true);
  const names = request.files.map((f) => f.name);
  const maxSide = maxSideOf(form);
  const toJpeg = toJpegOf(form, names);
  const valid = formValid(form);
  useEffect(() => {
    if (!valid) return;
    let live = true;
    setEstimate((e) => ({ state: "running", value: null, stale: e.value ?? e.stale }));
    const sample = samplePositions(request.files.length).map((i) => request.files[i]);
    const run = () =>
      estimateImages({
        paneId: request.paneId,
        tabId: request.tabId,
        fileNames: sample.map((f) => f.key),
        maxSide,
        quality: Number(form.quality),
        toJpeg,
      }).then(
        (answer: ImageEstimate[]) => {
          if (live)
            setEstimate({
              state: "done",
              value: combineEstimates(
                answer,
                request.files.map((f) => f.size),
              ),
              stale: null,
            });
        },
        () => {
          if (live) setEstimate({ state: "done", value: null, stale: null });
        },
      );
    const timer = window.setTimeout(run, first.current ? 0 : 120);
    first.current = false;
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [request, maxSide, form.quality, toJpeg, valid]);
  return estimate;
}

function ImageDialog({ request }: { request: ReduceRequest }) {
  const [form, setForm] = useState<ImageForm>(rememberedImageForm());
  const [dims, setDims] = useState<{ width: number; height: number } | null>(null);
  const names = useMemo(() => request.files.map((f) => f.name), [request]);
  const count = request.files.length;
  const one = count === 1;
  const valid = formValid(form);
  const side = maxSideOf(form);
  const estimate = useEstimate(request, form);
  const jpegLabel = jpegOptionLabel(names);
  const idle = qualityIdle(form, names);
  const quality = QUALITIES.find((q) => q.value === form.quality)!;
  const shrinksNot = estimate.state === "done" && estimate.value !== null && !estimate.value.shrinks;

  const submit = () => {
    if (!valid) return;
    rememberImageForm(form);
    close();
    reduceImages({
      paneId: request.paneId,
      tabId: request.tabId,
      fileNames: request.files.map((f) => f.key),
      maxSide: side,
      quality: Number(form.quality),
      toJpeg: toJpegOf(form, names),
      opId: opId("reduce-image"),
    }).then((report) => {
      request.done(report.outcome, request.tabId);
      const notice = summaryNotice(report.reductions, "image");
      if (notice) notify(notice);
    }, request.failed);
  };

  return (
    <Modal opened onClose={close} title="Reduce Image Size" size={500} data-testid="reduce-image-dialog">
      <Stack gap="sm">
        <Group role="group" aria-label="Images to reduce" gap="sm" wrap="nowrap">
          {request.files.slice(0, 3).map((f, i) => (
            <Image
              key={f.key}
              src={entryUrl(f.path) ?? undefined}
              w={48}
              h={48}
              fit="cover"
              radius="sm"
              onLoad={
                i === 0
                  ? (e) => setDims({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })
                  : undefined
              }
            />
          ))}
          <Stack gap={0}>
            <Text fw={500}>{one ? names[0] : `${count} images`}</Text>
            <Text size="xs" c="dimmed">
              {subjectLine(
                request.files.map((f) => f.size),
                names,
                one ? dims : null,
              )}
            </Text>
          </Stack>
        </Group>

        <Text size="sm" fw={500}>
          Size{" "}
          <Text span size="xs" c="dimmed">
            Longest side
          </Text>
        </Text>
        <SizeChoices form={form} setForm={setForm} valid={valid} dims={dims} />

        <Text size="sm" fw={500}>
          Quality
        </Text>
        <SegmentedControl
          value={form.quality}
          disabled={idle}
          onChange={(v) => setForm((f) => ({ ...f, quality: v as ImageForm["quality"] }))}
          data={QUALITIES.map((q) => ({ value: q.value, label: q.label }))}
        />
        <Text size="xs" c="dimmed">
          {idle ? LOSSLESS_PNG_HINT : quality.hint}
        </Text>
        {jpegLabel && (
          <Checkbox
            label={jpegLabel}
            description={JPEG_HINT}
            checked={form.toJpeg}
            onChange={(e) => {
              const toJpeg = e.currentTarget.checked;
              setForm((f) => ({ ...f, toJpeg }));
            }}
          />
        )}

        <EstimateLines estimate={estimate} valid={valid} count={count} dims={dims} side={side} />

        <Text size="xs" c="dimmed">
          {one && shrinksNot
            ? "With these settings the copy would not be smaller, so none would be saved. Choose a smaller size or a lower quality."
            : one
              ? `Saved as ${copyName(names[0], toJpegOf(form, names))} next to the original, which is not changed. Orientation and colors are kept; camera and location details are removed.`
              : "A reduced copy is saved next to each image; originals are not changed, and images that would not get smaller are skipped. Orientation and colors are kept; camera and location details are removed."}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button disabled={!valid} onClick={submit} data-testid="reduce-confirm">
            {one ? "Reduce" : `Reduce ${count} ${count === 1 ? "Image" : "Images"}`}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
