// What the "Clean folder" dialog measures and shows: the chooser of the folder or a drive, the drives it
// offers, and the options above the tree (another drive, the smallest size shown, a new scan).
import { Button, Checkbox, Group, Progress, Select, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconDatabase, IconDeviceDesktop, IconDisc, IconFolder, IconNetwork, IconUsb, type Icon } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { formatSize } from "../format/format";
import * as gen from "../ipc/commands.gen";
import { displayPath as shown } from "../ipc/location";
import { readSidebarData } from "../sidebar/data";
import { SIZE_CHOICES, driveUsage, type DriveChoice } from "./usageModel";

const DRIVE_ICONS: Readonly<Record<string, Icon>> = {
  system: IconDeviceDesktop,
  fixed: IconDatabase,
  removable: IconUsb,
  optical: IconDisc,
  network: IconNetwork,
};

// "Choose what to analyze": the given folder, then every drive with its usage when its size is known.
export function DriveChooser({
  folder,
  drives,
  onChoose,
}: {
  folder: string;
  drives: DriveChoice[] | null;
  onChoose: (path: string) => void;
}) {
  return (
    <Stack gap="xs" data-testid="clean-chooser">
      <Text fw={600}>Choose what to analyze</Text>
      <UnstyledButton className="analysis-drive" data-testid="clean-choice" onClick={() => onChoose(folder)}>
        <IconFolder size={22} />
        <div className="analysis-drive__text">
          <Text size="sm">Current folder</Text>
          <Text size="xs" c="dimmed" className="analysis-path">
            {shown(folder)}
          </Text>
        </div>
      </UnstyledButton>
      {(drives ?? []).map((drive) => {
        const KindIcon = DRIVE_ICONS[drive.kind] ?? IconDatabase;
        const usage = driveUsage(drive);
        return (
          <UnstyledButton
            key={drive.path}
            className="analysis-drive"
            data-testid="clean-choice"
            onClick={() => onChoose(drive.path)}
          >
            <KindIcon size={22} />
            <div className="analysis-drive__text">
              <Text size="sm">{drive.name}</Text>
              <Text size="xs" c="dimmed" className="analysis-path">
                {shown(drive.path)}
              </Text>
              {usage && (
                <>
                  <Progress size="sm" value={usage.percent} color={usage.color} aria-label={`${drive.name} usage`} />
                  <Text size="xs" c="dimmed">{`${formatSize(drive.free)} free of ${formatSize(drive.total)}`}</Text>
                </>
              )}
            </div>
          </UnstyledButton>
        );
      })}
    </Stack>
  );
}

// The drives to choose from, read while the chooser shows (`target` null).
export function useDrives(target: string | null): DriveChoice[] | null {
  const [drives, setDrives] = useState<DriveChoice[] | null>(null);
  useEffect(() => {
    if (target !== null) return;
    let live = true;
    gen
      .sidebar()
      .then((answer) => live && setDrives(readSidebarData(answer).volumes))
      .catch(() => live && setDrives([]));
    return () => {
      live = false;
    };
  }, [target]);
  return drives;
}

export function CleanOptions(p: {
  choose: boolean;
  chooseAgain(): void;
  filter: boolean;
  setFilter(on: boolean): void;
  minimum: number;
  setMinimum(bytes: number): void;
  scanAgain(): void;
}) {
  return (
    <Group>
      {p.choose && (
        <Button variant="default" onClick={p.chooseAgain} data-testid="clean-choose-again">
          Choose another drive
        </Button>
      )}
      <Checkbox label="Only items of at least" checked={p.filter} onChange={(e) => p.setFilter(e.currentTarget.checked)} />
      <Select
        aria-label="Smallest size shown"
        disabled={!p.filter}
        data={SIZE_CHOICES.map((c) => ({ value: String(c.bytes), label: c.label }))}
        value={String(p.minimum)}
        onChange={(v) => v && p.setMinimum(Number(v))}
        w={110}
      />
      <Button variant="default" onClick={p.scanAgain}>
        Scan again
      </Button>
    </Group>
  );
}
