// The parts of the "Clean folder" dialog: the measuring in progress, the total and the strip of the
// largest items, the tree of sizes with its row menu, and the bar that says what is ticked and moves
// it to the trash.
import { Button, Checkbox, Group, Loader, Menu, Progress, ScrollArea, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconFile, IconFolder } from "@tabler/icons-react";
import { useRef } from "react";

import { formatSize } from "../format/format";
import type { UsageProgress } from "../ipc/commands";
import type { FolderUsage } from "../ipc/commands.gen";
import { displayPath as shown } from "../ipc/location";
import {
  checkState,
  menuTargets,
  shareText,
  stripSegments,
  toggleSelected,
  trashEntryLabel,
  treeKey,
  type TreeRow,
  type UsageNode,
} from "./usageModel";

export interface RowMenu {
  x: number;
  y: number;
  node: UsageNode;
  parent: UsageNode;
}

// `expected` is the size the measurement is likely to reach (the drive's use, or the last scan's total).
export function Measuring({
  target,
  progress,
  expected,
  stop,
}: {
  target: string;
  progress: UsageProgress | null;
  expected: number | null;
  stop(): void;
}) {
  return (
    <Stack gap={4}>
      <Text size="sm">{`Measuring ${shown(target)}…`}</Text>
      {expected !== null && progress && (
        <>
          <Progress aria-label="Estimated progress" value={Math.min(99, (progress.bytes / Math.max(1, expected)) * 100)} />
          <Text size="xs" c="dimmed">
            {`About ${Math.floor(Math.min(99, (progress.bytes / Math.max(1, expected)) * 100))}% of ${formatSize(expected)}${progress.expected !== null ? " used on this drive" : " found by the last scan"}`}
          </Text>
        </>
      )}
      {progress && (
        <Text size="xs" className="analysis-path" truncate="end">
          {`${progress.folders} · ${progress.files} · ${formatSize(progress.bytes)} ${shown(progress.current)}`}
        </Text>
      )}
      <Group>
        <Loader size="sm" />
        <Button variant="default" onClick={stop}>
          Stop
        </Button>
      </Group>
    </Stack>
  );
}

export function UsageTotal({ usage, target }: { usage: FolderUsage; target: string }) {
  return (
    <>
      <Text size="xl" fw={700} data-testid="clean-total">
        {formatSize(usage.root.bytes)}
      </Text>
      <Text size="sm">
        {`${usage.root.items} items in ${shown(target)}${usage.inventory.status !== "complete" ? " · partial scan, totals are lower bounds" : ""}`}
      </Text>
    </>
  );
}

// The share of each of the largest items as a strip, then the folders that could not be read.
export function UsageStrip({ usage }: { usage: FolderUsage }) {
  return (
    <>
      <div className="analysis-strip">
        {stripSegments(usage.root).map((s, i) => (
          <span
            key={i}
            title={`${s.label} · ${formatSize(s.bytes)}`}
            style={{ flexGrow: s.bytes, background: `var(--mantine-color-${s.color}-5)` }}
          />
        ))}
      </div>
      {usage.inventory.errors.length > 0 && (
        <Text size="xs" c="dimmed">{`Unreadable: ${usage.inventory.errors.slice(0, 3).join(" · ")}`}</Text>
      )}
    </>
  );
}

interface CleanTreeProps {
  rows: readonly TreeRow[];
  activeRow: number;
  setActiveRow(row: number): void;
  expanded: ReadonlySet<string>;
  setExpanded(expanded: ReadonlySet<string>): void;
  selected: Set<string>;
  setSelected(selected: Set<string>): void;
  // The location has a trash; the trash is being moved to.
  hasTrash: boolean;
  trashing: boolean;
  menu: RowMenu | null;
  setMenu(menu: RowMenu | null): void;
  // Opens or closes a folder, ticks or unticks a file.
  toggleRow(node: UsageNode): void;
  showInFolder(node: UsageNode, parent: UsageNode): void;
  trash(paths: string[]): void;
}

export function CleanTree(p: CleanTreeProps) {
  const { rows, activeRow, expanded, selected, menu } = p;
  const treeRef = useRef<HTMLDivElement>(null);
  const menuPaths = menu ? menuTargets(menu.node.path, selected) : [];
  const treeBox = treeRef.current?.getBoundingClientRect();
  return (
    <ScrollArea.Autosize mah="45vh">
      <div ref={treeRef} className="analysis-tree">
        <div
          role="tree"
          aria-label="Sizes"
          data-testid="clean-tree"
          tabIndex={0}
          onKeyDown={(e) => {
            const step = treeKey(rows, activeRow, e.key, expanded);
            if (!step) return;
            e.preventDefault();
            p.setActiveRow(step.active);
            p.setExpanded(step.expanded);
          }}
        >
          {rows.map((r, i) =>
            r.kind === "remainder" ? (
              <div key={`rest-${i}`} className="analysis-rest" style={{ paddingLeft: 40 + 20 * r.depth }}>
                {r.label === "Empty" ? "Empty" : `${r.label} · ${formatSize(r.bytes)}`}
              </div>
            ) : (
              <div
                key={r.node.path}
                role="treeitem"
                aria-selected={i === activeRow}
                className={`analysis-row${i === activeRow ? " analysis-row--active" : ""}`}
                style={{ paddingLeft: 20 * r.depth }}
                // A click anywhere on the row opens or closes a folder and ticks or unticks a file.
                onClick={() => {
                  p.setActiveRow(i);
                  p.toggleRow(r.node);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  p.setActiveRow(i);
                  p.setMenu({ x: e.clientX, y: e.clientY, node: r.node, parent: r.parent });
                }}
              >
                {p.hasTrash && (
                  <Checkbox
                    size="xs"
                    aria-label={`Select ${r.node.name}`}
                    checked={checkState(r.node.path, selected).checked}
                    disabled={checkState(r.node.path, selected).locked}
                    onChange={() => p.setSelected(toggleSelected(r.node.path, selected))}
                    onClick={(e) => e.stopPropagation()}
                  />
                )}
                <UnstyledButton className="analysis-row__name">
                  {r.node.is_dir ? (
                    expanded.has(r.node.path) ? (
                      <IconChevronDown size={14} />
                    ) : (
                      <IconChevronRight size={14} />
                    )
                  ) : null}
                  <span className="analysis-dot" style={{ background: `var(--mantine-color-${r.color}-5)` }} />
                  {r.node.is_dir ? <IconFolder size={14} /> : <IconFile size={14} />}
                  <span>{r.node.is_dir ? `${r.node.name} (${r.node.items})` : r.node.name}</span>
                </UnstyledButton>
                <span className="analysis-share">{`${shareText(r.node.bytes, r.parent.bytes)} %`}</span>
                <span className="analysis-size">{formatSize(r.node.bytes)}</span>
                <Button
                  size="compact-xs"
                  variant="subtle"
                  aria-label={`Show ${r.node.name} in folder`}
                  onClick={(e) => {
                    e.stopPropagation();
                    p.showInFolder(r.node, r.parent);
                  }}
                >
                  Show
                </Button>
              </div>
            ),
          )}
        </div>
        <Menu
          opened={menu !== null}
          onChange={(opened) => !opened && p.setMenu(null)}
          position="bottom-start"
          offset={0}
          zIndex={1300}
        >
          <Menu.Target>
            <span
              className="analysis-menu-anchor"
              style={{ left: (menu?.x ?? 0) - (treeBox?.left ?? 0), top: (menu?.y ?? 0) - (treeBox?.top ?? 0) }}
            />
          </Menu.Target>
          <Menu.Dropdown data-testid="clean-row-menu">
            <Menu.Item color="red" disabled={!p.hasTrash || p.trashing} onClick={() => p.trash(menuPaths)}>
              {trashEntryLabel(menuPaths.length)}
            </Menu.Item>
            <Menu.Divider />
            <Menu.Item onClick={() => menu && p.showInFolder(menu.node, menu.parent)}>Show in folder</Menu.Item>
          </Menu.Dropdown>
        </Menu>
      </div>
    </ScrollArea.Autosize>
  );
}

export function SelectionBar({
  selected,
  selectedBytes,
  hasTrash,
  trashing,
  clear,
  trash,
}: {
  selected: ReadonlySet<string>;
  selectedBytes: number;
  hasTrash: boolean;
  trashing: boolean;
  clear(): void;
  trash(): void;
}) {
  return (
    <Group justify="space-between">
      {selected.size > 0 ? (
        <>
          <Text size="sm">{`${formatSize(selectedBytes)} in ${selected.size}`}</Text>
          <Group>
            <Button variant="default" onClick={clear}>
              Clear
            </Button>
            <Button color="red" disabled={trashing} onClick={trash}>
              Move to Trash
            </Button>
          </Group>
        </>
      ) : (
        <Text size="sm" c="dimmed">
          {hasTrash
            ? "Expand folders to find what takes space, then tick items to clean up. Trash can be undone."
            : "Expand folders to find what takes space. This location has no trash."}
        </Text>
      )}
    </Group>
  );
}
