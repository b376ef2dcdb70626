// The update dialog ("Check for Updates"): the installed and the latest version and what the check
// found, asked afresh each time it opens and whenever the user asks again.
import { Badge, Button, Checkbox, Group, Modal, Stack, Text, Tooltip } from "@mantine/core";
import { useCallback, useEffect, useState } from "react";

import { cpuArch } from "../ipc/commands.gen";
import { usePrefs } from "../prefs/PrefsProvider";
import {
  checkState,
  compareVersions,
  fetchRelease,
  headline,
  platformOf,
  releaseAge,
  type CheckState,
  type Release,
} from "./check";
import { installedVersion, openDownloads } from "./host";
import { UpdateMark } from "./UpdateMark";

interface Found {
  state: CheckState;
  installed: string | null;
  release: Release | null;
  error?: string;
  platform: string;
}

function newer(release: Release | null, installed: string | null): boolean {
  if (!release || !installed) return false;
  try {
    return compareVersions(release.version, installed) > 0;
  } catch {
    return false;
  }
}

export default function UpdatesDialog({ onClose }: { onClose(): void }) {
  const { prefs, setPrefs } = usePrefs();
  const [round, setRound] = useState(0);
  const [found, setFound] = useState<Found>({ state: "checking", installed: null, release: null, platform: "linux" });
  const again = useCallback(() => setRound((r) => r + 1), []);

  useEffect(() => {
    const controller = new AbortController();
    setFound((f) => ({ ...f, state: "checking", error: undefined }));
    void (async () => {
      const arch = await cpuArch().catch(() => "");
      const platform = platformOf(navigator.platform, typeof arch === "string" ? arch : "");
      const [installed, answer] = await Promise.all([
        installedVersion().catch(() => null),
        fetchRelease(controller.signal, null).then(
          (release) => ({ release, failure: null }),
          (error: unknown) => ({ release: null, failure: error instanceof Error ? error.message : String(error) }),
        ),
      ]);
      if (controller.signal.aborted) return;
      const outcome = checkState(installed, answer.release, answer.failure, platform);
      setFound({ ...outcome, installed, release: answer.release, platform });
    })();
    return () => controller.abort(new Error("closed"));
  }, [round]);

  const { state, installed, release } = found;
  const { title, detail } = headline(state, release?.version ?? null, found.platform);
  const age = release ? releaseAge(release.publishedAt) : null;
  return (
    <Modal opened onClose={onClose} title="Check for Updates" size={440} data-testid="updates-dialog">
      <Stack gap="sm">
        <Group gap="sm" wrap="nowrap" data-state={state} data-testid="update-state">
          <UpdateMark state={state} size="large" />
          <div>
            <Text fw={600}>{title}</Text>
            <Text size="sm" c={state === "error" ? "red" : "dimmed"}>
              {state === "error" ? found.error : detail}
            </Text>
          </div>
        </Group>
        <Stack gap={4} aria-label="Versions">
          <Text size="xs" fw={700}>
            Versions
          </Text>
          <Group justify="space-between">
            <Text size="sm">Installed</Text>
            <Text size="sm">{installed ?? "—"}</Text>
          </Group>
          <Group justify="space-between">
            <Text size="sm">
              Latest{" "}
              {age && release && (
                <Tooltip label={new Date(release.publishedAt).toLocaleString()}>
                  <Text span size="xs" c="dimmed">
                    released {age}
                  </Text>
                </Tooltip>
              )}
            </Text>
            <Group gap={6}>
              {newer(release, installed) && (
                <Badge size="xs" variant="light">
                  New
                </Badge>
              )}
              <Text size="sm">{state === "checking" ? "…" : (release?.version ?? "—")}</Text>
            </Group>
          </Group>
        </Stack>
        <Text size="xs" c="dimmed">
          Checks at startup send this version&apos;s number, the platform and a random install id.
        </Text>
        <Group justify="space-between">
          <Checkbox
            size="xs"
            label="Check at startup"
            checked={prefs.checkUpdates}
            onChange={(e) => setPrefs({ checkUpdates: e.currentTarget.checked })}
          />
          <Group gap={6}>
            <Button size="xs" variant="default" disabled={state === "checking"} onClick={again}>
              {state === "error" ? "Try Again" : "Check Again"}
            </Button>
            <Button size="xs" onClick={() => openDownloads(release?.version ?? null)}>
              {state === "available" ? "Download Update" : "View Downloads"}
            </Button>
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
