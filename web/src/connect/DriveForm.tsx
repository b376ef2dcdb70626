// The Google Drive form: signing in through the browser adds the account as a server; an existing
// server can sign in again (with the same account) and change its name and colour.
import { Alert, Button, Group, Text } from "@mantine/core";
import { useEffect, useRef, useState } from "react";

import * as core from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { targetKey } from "../servers/targets";
import { checkObject } from "../ipc/checks";
import { DRIVE_LABEL, driveEntryName, entryOf, otherAccountMessage, signInMessage } from "./forms";
import { Appearance, FormFrame, storeAndFinish, useFormStatus, useLook, type FormHost } from "./parts";

const SIGN_IN_FAILED = "Couldn’t sign in to Google";

export function DriveForm({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [available, setAvailable] = useState<boolean | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [look, setLook] = useLook(entry, status.changed);
  const attempt = useRef(0);
  const account = entry ? targetKey(entry.target) : null;
  const displayName = look.name.trim() || entry?.name || DRIVE_LABEL;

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
          name: driveEntryName(look.name, signed, saved),
          target,
          startPath: same?.startPath ?? "",
          color: look.color,
          icon: same?.icon,
        });
        storeAndFinish(host, status, record, true);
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
      const { target, startPath, icon } = entry;
      const record = entryOf({ kind: "gdrive", name: displayName, target, startPath, color: look.color, icon });
      storeAndFinish(host, status, record, andConnect);
    });
  };

  // A new server only signs in; an existing one saves its name and colour.
  const signInFooter = (
    <Group justify="flex-end" className="connect-footer">
      <Button onClick={() => void signIn()} disabled={signingIn || available !== true} data-testid="connect-drive-sign-in">
        Sign In and Connect
      </Button>
    </Group>
  );
  return (
    <FormFrame kind="gdrive" status={status} onSave={save} footer={entry ? undefined : signInFooter}>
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
      <Appearance displayName={displayName} namePlaceholder={DRIVE_LABEL} look={look} setLook={setLook} preview />
    </FormFrame>
  );
}
