// The Google Drive form: signing in through the browser adds the account as a server; an existing
// server can sign in again (with the same account) and change its name and colour.
import { Alert, Button, Group, Stack, Text } from "@mantine/core";
import { useEffect, useRef, useState } from "react";

import * as core from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { startLocation, targetKey } from "../servers/targets";
import { checkObject } from "../state/checks";
import { DRIVE_LABEL, driveEntryName, entryOf, otherAccountMessage, shownColour, signInMessage } from "./forms";
import { Appearance, finish, Footer, StatusArea, useFormStatus, type FormHost } from "./parts";

const SIGN_IN_FAILED = "Couldn’t sign in to Google";

export function DriveForm({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [available, setAvailable] = useState<boolean | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [name, setName] = useState(entry?.name ?? "");
  const [color, setColor] = useState<string | undefined>(entry?.color);
  const attempt = useRef(0);
  const account = entry ? targetKey(entry.target) : null;
  const displayName = name.trim() || entry?.name || DRIVE_LABEL;

  useEffect(() => {
    core.googleDriveAvailable().then(
      (answer) => setAvailable(checkObject(answer).available === true),
      () => setAvailable(false),
    );
  }, []);
  // Leaving the form while a sign-in runs cancels it.
  const running = useRef(false);
  running.current = signingIn;
  useEffect(
    () => () => {
      if (running.current) void core.googleDriveCancelSignIn().catch(() => undefined);
    },
    [],
  );

  const signIn = async () => {
    attempt.current += 1;
    const mine = attempt.current;
    setSigningIn(true);
    status.changed();
    try {
      const answer = checkObject(await core.googleDriveSignIn());
      if (mine !== attempt.current) return;
      const signed = String(answer.account ?? "");
      if (entry === null) {
        const saved = host.saved();
        const target = `gdrive:${signed}`;
        const same = saved.find((s) => s.target === target);
        const record = entryOf({
          kind: "gdrive",
          name: driveEntryName(name, signed, saved),
          target,
          startPath: same?.startPath ?? "",
          color,
          icon: same?.icon,
        });
        const refused = host.store(record);
        if (refused) status.setAlert(refused);
        else host.connect(startLocation(record));
      } else if (signed === account) {
        status.setTested(`Signed in again as ${signed}.`);
      } else {
        void core.googleDriveSignOut({ account: signed }).catch(() => undefined);
        status.setAlert({ color: "red", title: SIGN_IN_FAILED, message: otherAccountMessage(signed, account ?? "") });
      }
    } catch (error) {
      if (mine !== attempt.current) return;
      const message = signInMessage(normalise(error).message);
      if (message !== null) status.setAlert({ color: "red", title: SIGN_IN_FAILED, message });
    } finally {
      if (mine === attempt.current) setSigningIn(false);
    }
  };

  const cancel = () => void core.googleDriveCancelSignIn().catch(() => undefined);

  const save = (andConnect: boolean) => {
    if (!entry) return;
    void status.run("save", async () => {
      const record = entryOf({
        kind: "gdrive",
        name: displayName,
        target: entry.target,
        startPath: entry.startPath,
        color,
        icon: entry.icon,
      });
      const refused = host.store(record);
      if (refused) status.setAlert(refused);
      else finish(host, startLocation(record), andConnect);
    });
  };

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        save(true);
      }}
      data-testid="connect-form"
      data-kind="gdrive"
    >
      <Stack gap="md" className="connect-body">
        {available === false && (
          <Alert color="yellow" title="Google Drive is unavailable" data-testid="connect-drive-unavailable">
            This build of Tovrel was made without Google Drive access. Use an official release.
          </Alert>
        )}
        {signingIn && (
          <Alert color="blue" data-testid="connect-drive-waiting">
            <Group justify="space-between">
              <Text size="sm">Finish signing in in your browser</Text>
              <Button size="xs" variant="default" onClick={cancel}>
                Cancel Sign-In
              </Button>
            </Group>
          </Alert>
        )}
        {entry && (
          <Group justify="space-between">
            <Text size="sm">Signed in as {account}</Text>
            <Button variant="default" size="xs" onClick={() => void signIn()} disabled={signingIn || available !== true}>
              Sign In Again
            </Button>
          </Group>
        )}
        <Appearance
          displayName={displayName}
          namePlaceholder={DRIVE_LABEL}
          name={name}
          setName={(n) => (setName(n), status.changed())}
          color={shownColour(color, displayName)}
          setColor={(c) => (setColor(c), status.changed())}
          preview
        />
        <StatusArea status={status} />
      </Stack>
      {entry ? (
        <Footer status={status} onSave={() => save(false)} />
      ) : (
        <Group justify="flex-end" className="connect-footer">
          <Button onClick={() => void signIn()} disabled={signingIn || available !== true} data-testid="connect-drive-sign-in">
            Sign In and Connect
          </Button>
        </Group>
      )}
    </form>
  );
}
