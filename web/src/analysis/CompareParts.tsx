// The table of a comparison's rows on one page: what each entry is on both sides, and the boxes that
// pick the entries to sync (the header's box ticks or clears every changed entry).
import { Checkbox, ScrollArea, Table } from "@mantine/core";

import { formatSize } from "../format/format";
import { changedRows, pageIndexes, selectable, statusLabel, toggleChanged, type Comparison } from "./compareModel";

export function CompareTable({
  rows,
  page,
  selected,
  setSelected,
}: {
  rows: Comparison["rows"];
  page: number;
  selected: Set<number>;
  setSelected(next: Set<number>): void;
}) {
  return (
    <ScrollArea.Autosize mah="42vh">
      <Table striped data-testid="compare-rows">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>
              <Checkbox
                aria-label="Select changed source entries"
                checked={changedRows(rows).length > 0 && changedRows(rows).every((i) => selected.has(i))}
                onChange={() => setSelected(toggleChanged(rows, selected))}
              />
            </Table.Th>
            <Table.Th>Relative path</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th>Source / destination size</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {pageIndexes(rows.length, page).map((i) => {
            const row = rows[i];
            return (
              <Table.Tr key={i}>
                <Table.Td>
                  <Checkbox
                    aria-label={`Sync ${row.relative}`}
                    disabled={!selectable(row)}
                    checked={selected.has(i)}
                    onChange={() => {
                      const next = new Set(selected);
                      if (next.has(i)) next.delete(i);
                      else next.add(i);
                      setSelected(next);
                    }}
                  />
                </Table.Td>
                <Table.Td>{row.relative}</Table.Td>
                <Table.Td>{statusLabel(row.status)}</Table.Td>
                <Table.Td>
                  {row.source ? formatSize(row.source.size) : "—"} / {row.destination ? formatSize(row.destination.size) : "—"}
                </Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
    </ScrollArea.Autosize>
  );
}
