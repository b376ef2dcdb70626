// The Saved Searches and Collections dialog: lists the saved searches and collections, opens one in the
// active tab, removes one, and saves the tab's selection as a collection. Opened through showLibrary
// (libraryHost.tsx).
import { Button, Group, Modal, SegmentedControl, Text, TextInput } from "@mantine/core";
import { IconFileSearch, IconSearch, IconStack2 } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { loadLibrary, openCollection, saveLibraryItem } from "../ipc/commands.gen";
import type { LazyDialogProps } from "../menus/lazyDialog";
import { readLibrary, type Library, type LibraryRequest } from "./libraryHost";
import type { Hit } from "./model";

type Kind = "query" | "collection";

export default function LibraryDialog({ request, close }: LazyDialogProps<LibraryRequest>) {
  const [library, setLibrary] = useState<Library | null>(null);
  const [kind, setKind] = useState<Kind>("query");
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    loadLibrary().then(
      (answer) => setLibrary(readLibrary(answer)),
      (e: unknown) => {
        setLibrary(readLibrary(null));
        request.reportError(e);
      },
    );
  }, [request]);

  // Runs one request with every button disabled; failures go to the error reporter.
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      request.reportError(e);
    } finally {
      setBusy(false);
    }
  };
  const save = (item: Kind, itemName: string, fileNames: readonly string[], remove: boolean) =>
    saveLibraryItem({
      kind: item,
      name: itemName,
      query: null,
      paneId: request.paneId,
      tabId: request.tabId,
      fileNames: [...fileNames],
      remove,
    });

  const open = (itemName: string) =>
    run(async () => {
      if (kind === "query") {
        const query = library?.queries[itemName];
        if (!query) return;
        close();
        request.runQuery(query);
      } else {
        const hits = (await openCollection({ name: itemName, paneId: request.paneId, tabId: request.tabId })) as Hit[];
        close();
        request.showCollection(itemName, hits);
      }
    });
  const remove = (itemName: string) => run(async () => setLibrary(readLibrary(await save(kind, itemName, [], true))));
  const saveSelection = () =>
    run(async () => {
      setLibrary(readLibrary(await save("collection", name.trim(), request.selected, false)));
      setName("");
    });

  const names = library ? Object.keys(kind === "query" ? library.queries : library.collections) : [];
  return (
    <Modal opened onClose={close} title="Saved Searches and Collections" size="lg" data-testid="library-dialog">
      <SegmentedControl
        fullWidth
        value={kind}
        onChange={(v) => setKind(v as Kind)}
        data={[
          { value: "query", label: "Saved searches" },
          { value: "collection", label: "Collections" },
        ]}
        data-testid="library-tabs"
      />
      {kind === "collection" && (
        <Group mt="sm" wrap="nowrap">
          <TextInput
            style={{ flex: 1 }}
            placeholder="Collection name"
            aria-label="Library item name"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
            data-testid="library-name"
          />
          <Button
            disabled={name.trim() === "" || busy || request.selected.length === 0}
            onClick={() => void saveSelection()}
            data-testid="library-save-selection"
          >
            Save selection
          </Button>
        </Group>
      )}
      <Text size="sm" c="dimmed" mt="sm">
        {kind === "query"
          ? "Save a search from its filters bar."
          : "Collections reference the original files; moving a file can make its reference unavailable."}
      </Text>
      <div className="library-list" role="list" data-testid="library-list">
        {library === null && <Text size="sm">Loading…</Text>}
        {names.map((n) => {
          const Icon = kind === "collection" ? IconStack2 : library?.queries[n]?.content ? IconFileSearch : IconSearch;
          return (
            <Group
              key={n}
              role="listitem"
              className="library-row"
              wrap="nowrap"
              justify="space-between"
              data-testid="library-row"
            >
              <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
                <Icon size={16} aria-hidden />
                <span className="truncate">{n}</span>
              </Group>
              <Group gap="xs" wrap="nowrap">
                <Button size="xs" variant="light" disabled={busy} onClick={() => void open(n)} data-testid="library-open">
                  Open
                </Button>
                <Button
                  size="xs"
                  variant="subtle"
                  color="red"
                  disabled={busy}
                  onClick={() => void remove(n)}
                  data-testid="library-remove"
                >
                  Remove
                </Button>
              </Group>
            </Group>
          );
        })}
      </div>
    </Modal>
  );
}
