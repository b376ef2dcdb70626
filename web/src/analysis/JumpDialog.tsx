// The jump list: "Jump to a frequent folder". Typed fragments find visited folders, grouped by the
// computer or server that holds them; Enter opens the active row in the active tab. Mount <JumpHost/>
// once; openJump(near, go) opens it.
import { Alert, Button, Group, Modal, TextInput } from "@mantine/core";

import { PALETTE_FRAME } from "../theme/paletteFrame";
import { JumpFooter, JumpRows, JumpStatus, ScopeBar } from "./JumpParts";
import { dialogSlot } from "./slot";
import { useJumpList, type JumpRequest } from "./useJumpList";
import "./analysis.css";

const slot = dialogSlot<Omit<JumpRequest, "id">>();
const close = () => slot.close();

export function openJump(near: string | null, go: (path: string) => void): void {
  slot.open({ near, go });
}

export function JumpHost() {
  const request = slot.use();
  if (!request) return null;
  return <JumpDialog key={request.id} request={request} />;
}

function JumpDialog({ request }: { request: JumpRequest }) {
  const j = useJumpList(request, close);
  return (
    <Modal
      opened
      onClose={close}
      title="Jump to a frequent folder"
      {...PALETTE_FRAME}
      size={720}
      zIndex={1200}
      data-testid="jump-dialog"
    >
      <Group gap="xs" wrap="nowrap">
        <TextInput
          style={{ flex: 1 }}
          placeholder="Jump to a folder…"
          aria-label="Folder keywords"
          data-autofocus
          spellCheck={false}
          autoComplete="off"
          value={j.query}
          onChange={(e) => j.setQuery(e.currentTarget.value)}
          onKeyDown={j.onKeyDown}
          data-testid="jump-input"
        />
        <Button variant="default" size="xs" aria-label="Close" onClick={close}>
          Esc
        </Button>
      </Group>
      {j.query.trim() && <ScopeBar j={j} />}
      {j.error && (
        <Alert color="red" mt="xs">
          {j.error}
        </Alert>
      )}
      <JumpRows j={j} />
      <JumpStatus j={j} />
      <JumpFooter j={j} />
    </Modal>
  );
}
