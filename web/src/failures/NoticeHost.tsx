// Window-wide notices. Mount <NoticeHost/> once; then reportError(error), reportItemErrors(errors) and
// notify(notice) show a notice in the corner that closes by itself (failure texts are copyable).
import { Button, Group, Notification, Text } from "@mantine/core";
import { useEffect, useSyncExternalStore } from "react";

import { CopyableMessage } from "../menus/CopyableMessage";
import { errorNotice, itemErrorsNotice, type Notice } from "./notices";
import "./failures.css";

interface Shown extends Notice {
  id: number;
}

let shown: Shown[] = [];
let counter = 0;
const listeners = new Set<() => void>();

function publish(next: Shown[]): void {
  shown = next;
  for (const listener of listeners) listener();
}

export function notify(notice: Notice): number {
  counter += 1;
  publish([...shown, { ...notice, id: counter }]);
  return counter;
}

export function dismissNotice(id: number): void {
  if (shown.some((n) => n.id === id)) publish(shown.filter((n) => n.id !== id));
}

// The error reporter for failures no caller handles itself.
export function reportError(error: unknown): void {
  notify(errorNotice(error));
}

export function reportItemErrors(errors: readonly string[]): void {
  const notice = itemErrorsNotice(errors);
  if (notice) notify(notice);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function NoticeView({ notice }: { notice: Shown }) {
  useEffect(() => {
    if (!(notice.autoCloseMs > 0)) return;
    const timer = window.setTimeout(() => dismissNotice(notice.id), notice.autoCloseMs);
    return () => window.clearTimeout(timer);
  }, [notice.id, notice.autoCloseMs]);
  return (
    <Notification
      color={notice.color}
      title={notice.title}
      onClose={() => dismissNotice(notice.id)}
      withBorder
      data-testid="notice"
      data-color={notice.color}
      loading={notice.loading}
      icon={notice.picture}
      classNames={notice.picture ? { icon: "tovrel-notice__picture" } : undefined}
      withCloseButton={!notice.loading}
    >
      {notice.detail && (
        <Text size="sm" data-testid="notice-detail">
          {notice.detail}
        </Text>
      )}
      {notice.body !== null && <CopyableMessage text={notice.body} pre />}
      {(notice.action || notice.secondAction || notice.thirdAction) && (
        <Group gap="xs" mt={notice.body !== null || notice.detail ? "xs" : 0}>
          {[notice.action, notice.secondAction, notice.thirdAction].map(
            (action, i) =>
              action && (
                <Button
                  key={i}
                  size="xs"
                  variant="light"
                  onClick={() => {
                    if (!action.keepsOpen) dismissNotice(notice.id);
                    action.onClick();
                  }}
                  data-testid="notice-action"
                  data-label={action.label}
                >
                  {action.label}
                </Button>
              ),
          )}
        </Group>
      )}
    </Notification>
  );
}

export function NoticeHost() {
  const list = useSyncExternalStore(subscribe, () => shown);
  if (list.length === 0) return null;
  return (
    <div className="tovrel-notices" data-testid="notices">
      {list.map((notice) => (
        <NoticeView key={notice.id} notice={notice} />
      ))}
    </div>
  );
}
