// The bar at the top of a tab on a server or an unavailable folder. A slow folder opening on an already
// connected server shows its bar only once it has lasted 400 ms.
import { Button, Loader } from "@mantine/core";
import { IconAlertTriangle, IconPlugConnectedX, IconWifiOff } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { ConnectionBar } from "./ConnectionBar";
import { BUSY_BAR_DELAY_MS, showsConnectionBar, tabBarView, type TabBarInput } from "./connectionBar";
import { FailureBar } from "./FailureBar";

interface TabConnectionBarProps {
  input: TabBarInput;
  // A connecting tab whose server is already connected and whose retry opens a folder.
  busyOnly?: boolean;
  onRetry: () => void;
  onCancel?: () => void;
  onReconnectDevice?: () => void;
  onOpenHome?: () => void;
  onEditServer?: () => void;
}

// True once `active` has held for `delayMs`.
export function useHeldFor(active: boolean, delayMs: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    setHeld(false);
    if (!active) return;
    const timer = window.setTimeout(() => setHeld(true), delayMs);
    return () => window.clearTimeout(timer);
  }, [active, delayMs]);
  return active && held;
}

export function TabConnectionBar(props: TabConnectionBarProps) {
  const { input } = props;
  const busyOnly = Boolean(props.busyOnly);
  const held = useHeldFor(busyOnly, BUSY_BAR_DELAY_MS);
  if (!showsConnectionBar(input) || (busyOnly && !held)) return null;
  const view = tabBarView(input);
  if (view.type === "failure") {
    return (
      <FailureBar
        failure={view.failure}
        name={input.server?.name ?? ""}
        connected={view.connected}
        onOpenHome={props.onOpenHome}
        onEditServer={props.onEditServer}
        onRetry={props.onRetry}
      />
    );
  }
  const handlers = {
    cancel: props.onCancel,
    "reconnect-device": props.onReconnectDevice,
    retry: props.onRetry,
    home: props.onOpenHome,
    edit: props.onEditServer,
  };
  const icon = view.busy ? (
    <Loader size={16} />
  ) : view.tone === "quiet" ? (
    <IconPlugConnectedX size={18} />
  ) : input.server ? (
    <IconWifiOff size={18} />
  ) : (
    <IconAlertTriangle size={18} />
  );
  return (
    <ConnectionBar
      tone={view.tone}
      role={view.role}
      busy={view.busy}
      icon={icon}
      title={view.title}
      message={view.message}
      preformatted={view.preformatted}
      details={view.details}
      actions={view.actions
        .filter((action) => handlers[action.id] !== undefined)
        .map((action) => (
          <Button
            key={action.id}
            size="xs"
            variant={action.primary ? "filled" : "default"}
            loading={action.loading}
            onClick={() => handlers[action.id]?.()}
            data-testid={`connection-${action.id}`}
          >
            {action.label}
          </Button>
        ))}
    />
  );
}
