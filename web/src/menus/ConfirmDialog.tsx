// The confirmation: the message with "Cancel" and the confirm button, which has the focus first (red
// for dangerous actions). Enter on it confirms; Escape or closing cancels.
import { Button, Group, Modal, Text } from "@mantine/core";
import type { ReactNode } from "react";

interface ConfirmDialogProps {
  opened: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  return (
    <Modal
      opened={props.opened}
      onClose={props.onCancel}
      title={props.title}
      centered
      trapFocus
      returnFocus
      zIndex={1200}
      data-testid="confirm-dialog"
    >
      {typeof props.message === "string" ? (
        <Text size="sm" data-testid="confirm-message" style={{ whiteSpace: "pre-wrap" }}>
          {props.message}
        </Text>
      ) : (
        <div data-testid="confirm-message">{props.message}</div>
      )}
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={props.onCancel} data-testid="confirm-cancel">
          Cancel
        </Button>
        <Button color={props.danger ? "red" : undefined} onClick={props.onConfirm} data-autofocus data-testid="confirm-ok">
          {props.confirmLabel ?? "OK"}
        </Button>
      </Group>
    </Modal>
  );
}
