// A failure on a server location: its title, explanation, the failure's own text under "Details", and
// the actions that can fix it.
import { Button } from "@mantine/core";
import { IconAlertTriangle } from "@tabler/icons-react";

import type { Failure } from "../ipc/failure";
import { ConnectionBar } from "./ConnectionBar";
import { explainFailure, failureActions, type FailureContext } from "./explain";

interface FailureBarProps {
  failure: Failure;
  // The saved server's name, else the default label of its target.
  name: string;
  connected: boolean;
  context?: FailureContext;
  // Given when the caller can open the server's home folder in the same pane.
  onOpenHome?: () => void;
  // Given when the caller can edit the saved server.
  onEditServer?: () => void;
  onRetry: () => void;
  retryLabel?: string;
  retryLoading?: boolean;
}

export function FailureBar(props: FailureBarProps) {
  const explanation = explainFailure(props.failure, {
    name: props.name,
    connected: props.connected,
    context: props.context,
  });
  const actions = failureActions({
    explanation,
    connected: props.connected,
    canOpenHome: props.onOpenHome !== undefined,
    canEditServer: props.onEditServer !== undefined,
    retryLabel: props.retryLabel,
  });
  const handlers = { home: props.onOpenHome, edit: props.onEditServer, retry: props.onRetry };
  const testIds = { home: "failure-open-home", edit: "failure-edit-server", retry: "failure-retry" };
  return (
    <ConnectionBar
      tone="warning"
      role="alert"
      icon={<IconAlertTriangle size={18} />}
      testIdPrefix="failure"
      kind={explanation.kind}
      title={explanation.title}
      message={explanation.message}
      details={props.failure.message}
      actions={actions.map((action) => (
        <Button
          key={action.id}
          size="xs"
          variant={action.primary ? "filled" : "default"}
          loading={action.id === "retry" && props.retryLoading}
          onClick={() => handlers[action.id]?.()}
          data-testid={testIds[action.id]}
        >
          {action.label}
        </Button>
      ))}
    />
  );
}
