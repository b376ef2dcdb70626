// A measured total of a folder or an archive: the hook that measures it under an operation id, and the
// control that shows it (Calculate, Stop, the result).
import { useEffect, useRef, useState } from "react";
import { Button, Text } from "@mantine/core";

import { cancelOperation } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { opId } from "../ipc/invoke";
import { focusAround, measureButton, measuredText, unpackedText, type Measured, type MeasureState } from "./summary";

export interface Measure {
  state: MeasureState;
  start: () => void;
  stop: () => void;
}

// A measured total: `key` names what is measured (a new key starts over), `run` measures under an
// operation id (of kind `kind`); it starts by itself `startAfter` ms after the key changed, or on request
// when null.
export function useMeasure(
  key: string,
  startAfter: number | null,
  run: (opId: string) => Promise<unknown>,
  kind = "folder-size",
): Measure {
  const [state, setState] = useState<MeasureState>({ state: "idle" });
  const running = useRef<string | null>(null);
  const stop = () => {
    if (running.current) void cancelOperation({ opId: running.current }).catch(() => undefined);
    running.current = null;
    setState({ state: "idle" });
  };
  const start = () => {
    const id = opId(kind);
    running.current = id;
    setState({ state: "busy" });
    run(id).then(
      (total) => {
        if (running.current === id) {
          running.current = null;
          setState({ state: "done", total: total as Measured });
        }
      },
      (e: unknown) => {
        if (running.current !== id) return;
        running.current = null;
        const failure = normalise(e);
        setState(failure.kind === "cancelled" ? { state: "idle" } : { state: "error", error: failure.message });
      },
    );
  };
  useEffect(() => {
    setState({ state: "idle" });
    const timer = startAfter === null ? null : window.setTimeout(start, startAfter);
    return () => {
      if (timer !== null) window.clearTimeout(timer);
      if (running.current) void cancelOperation({ opId: running.current }).catch(() => undefined);
      running.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, startAfter]);
  return { state, start, stop };
}

export function MeasuredSize({ m, prominent }: { m: Measure; prominent: boolean }) {
  // The button gives way to another (Calculate, Stop, the result): the focus stays around the control.
  const keepFocus = (run: () => void) => (e: React.MouseEvent<HTMLButtonElement>) => {
    const around = focusAround(e.currentTarget);
    run();
    around?.focus({ preventScroll: true });
  };
  return (
    <span className="contents-measure" aria-live="polite" data-testid="measured-size">
      {m.state.state === "done" ? (
        <>
          {measuredText(m.state.total).size}{" "}
          <Text span size="xs" c="dimmed">
            {measuredText(m.state.total).aside}
          </Text>
        </>
      ) : m.state.state === "busy" ? (
        <>
          Calculating…{" "}
          <Button size="compact-xs" variant="subtle" onClick={keepFocus(m.stop)}>
            Stop
          </Button>
        </>
      ) : (
        <Button
          size="compact-xs"
          variant={prominent ? "light" : "subtle"}
          title="Add up everything inside, including subfolders"
          onClick={keepFocus(m.start)}
        >
          {measureButton(m.state, prominent)}
        </Button>
      )}
    </span>
  );
}

// The unpacked total of an archive of `size` bytes once measured, the measured size control before.
export function UnpackedSize({ m, size, prominent }: { m: Measure; size: number; prominent: boolean }) {
  if (m.state.state !== "done") return <MeasuredSize m={m} prominent={prominent} />;
  const text = unpackedText(m.state.total, size);
  return (
    <>
      {text.size}{" "}
      <Text span size="xs" c="dimmed">
        {text.aside}
      </Text>
    </>
  );
}
