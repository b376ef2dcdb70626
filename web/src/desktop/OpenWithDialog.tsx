// The Open With dialog: the applications for a selection, searchable, the recommended ones first shown;
// the chosen one opens the entries and may become the default for their type. Opened through
// showOpenWith (openWithHost.tsx).
import { Button, Checkbox, Group, Loader, Modal, ScrollArea, Text, TextInput, UnstyledButton } from "@mantine/core";
import { useEffect, useMemo, useState } from "react";

import { reportError } from "../failures";
import { openWith, type AppChoice } from "../ipc/commands.gen";
import * as gen from "../ipc/commands.gen";
import type { LazyDialogProps } from "../menus/lazyDialog";
import { AppIcon } from "./AppIcon";
import type { OpenWithDialogRequest } from "./openWithHost";
import { dialogTitle, shownApps } from "./openWithModel";
import "./desktop.css";

export default function OpenWithDialog({ request, close: onClose }: LazyDialogProps<OpenWithDialogRequest>) {
  const [choice, setChoice] = useState<AppChoice | null>(null);
  const [query, setQuery] = useState("");
  const [showAll, setShowAll] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [makeDefault, setMakeDefault] = useState(false);

  useEffect(() => {
    let live = true;
    gen
      .openWithApps({ paneId: request.paneId, tabId: request.tabId, fileNames: request.fileNames })
      .then((answer) => {
        if (!live) return;
        setChoice(answer);
        setSelected((s) => s ?? answer.apps.find((a) => a.recommended)?.id ?? null);
      })
      .catch((e) => {
        if (!live) return;
        setChoice({ apps: [], can_set_default: false });
        reportError(e);
      });
    return () => {
      live = false;
    };
  }, [request]);

  const shown = useMemo(() => (choice ? shownApps(choice.apps, query, showAll) : []), [choice, query, showAll]);
  const hasOthers = choice !== null && choice.apps.some((a) => !a.recommended);

  const open = (appId: string | null) => {
    if (appId === null) return;
    onClose();
    openWith({
      paneId: request.paneId,
      tabId: request.tabId,
      fileNames: request.fileNames,
      appId,
      makeDefault,
      remember: true,
    }).catch((e) => reportError(e));
  };

  return (
    <Modal
      opened
      onClose={onClose}
      title={dialogTitle(request.names)}
      centered
      size="md"
      zIndex={1200}
      returnFocus={false}
      data-testid="open-with-dialog"
    >
      <TextInput
        placeholder="Search applications"
        aria-label="Search applications"
        data-autofocus
        data-testid="open-with-search"
        value={query}
        onChange={(e) => setQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            open(selected);
          }
        }}
      />
      <ScrollArea.Autosize mah={340} mt="sm" data-testid="open-with-list">
        {choice === null ? (
          <Group justify="center" p="md">
            <Loader size="sm" />
          </Group>
        ) : shown.length === 0 ? (
          <Text size="sm" c="dimmed" p="sm" data-testid="open-with-empty">
            {query.trim() !== "" ? "No matching application" : "No recommended application"}
          </Text>
        ) : (
          shown.map((app) => (
            <UnstyledButton
              key={app.id}
              className="open-with__row"
              data-testid="open-with-row"
              data-id={app.id}
              data-selected={app.id === selected || undefined}
              style={{ background: app.id === selected ? "var(--selected-bg)" : undefined }}
              onClick={() => setSelected(app.id)}
              onDoubleClick={() => {
                setSelected(app.id);
                open(app.id);
              }}
            >
              <AppIcon app={app} />
              <span className="open-with__name">{app.name}</span>
              {app.default && (
                <span className="open-with__badge" data-testid="open-with-default">
                  Default
                </span>
              )}
            </UnstyledButton>
          ))
        )}
      </ScrollArea.Autosize>
      {query.trim() === "" && hasOthers && (
        <Button variant="subtle" size="xs" mt="xs" data-testid="open-with-toggle" onClick={() => setShowAll((v) => !v)}>
          {showAll ? "Show recommended only" : "Show all applications"}
        </Button>
      )}
      {choice?.can_set_default !== false && (
        <Checkbox
          mt="sm"
          label="Set as default for this file type"
          data-testid="open-with-make-default"
          checked={makeDefault}
          onChange={(e) => setMakeDefault(e.currentTarget.checked)}
        />
      )}
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose} data-testid="open-with-cancel">
          Cancel
        </Button>
        <Button disabled={selected === null} onClick={() => open(selected)} data-testid="open-with-open">
          Open
        </Button>
      </Group>
    </Modal>
  );
}
