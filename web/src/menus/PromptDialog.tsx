// The prompt for one line of text. The field is focused 30 ms after opening with its content (or only
// the name's stem) selected; Enter submits, Escape cancels.
import { Button, Group, Modal, TextInput } from "@mantine/core";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { checkPrompt, initialSelection, PROMPT_FOCUS_DELAY_MS, type Validate } from "./prompt";

interface PromptDialogProps {
  opened: boolean;
  title: ReactNode;
  label?: ReactNode;
  initial?: string;
  selectStem?: boolean;
  validate?: Validate;
  confirmLabel?: string;
  onSubmit: (text: string) => void;
  onCancel: () => void;
}

export function PromptDialog(props: PromptDialogProps) {
  const { opened, initial = "", selectStem = false } = props;
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!opened) return;
    setText(initial);
    const timer = window.setTimeout(() => {
      const el = input.current;
      if (!el) return;
      el.focus();
      const [start, end] = initialSelection(el.value, selectStem);
      el.setSelectionRange(start, end);
    }, PROMPT_FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [opened, initial, selectStem]);

  const check = checkPrompt(text, props.validate);
  const submit = () => {
    if (check.canSubmit) props.onSubmit(text.trim());
  };

  return (
    <Modal
      opened={opened}
      onClose={props.onCancel}
      title={props.title}
      centered
      trapFocus
      returnFocus
      zIndex={1200}
      data-testid="prompt-dialog"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <TextInput
          ref={input}
          label={props.label}
          value={text}
          onChange={(e) => setText(e.currentTarget.value)}
          error={check.message ?? undefined}
          spellCheck={false}
          autoComplete="off"
          data-autofocus
          data-testid="prompt-input"
          errorProps={{ "data-testid": "prompt-error" }}
        />
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={props.onCancel} data-testid="prompt-cancel">
            Cancel
          </Button>
          <Button type="submit" disabled={!check.canSubmit} data-testid="prompt-ok">
            {props.confirmLabel ?? "OK"}
          </Button>
        </Group>
      </form>
    </Modal>
  );
}
