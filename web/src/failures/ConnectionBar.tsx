// The one bar used for every connection state of a tab and for failure explanations.
import type { ReactNode } from "react";

import type { BarRole, BarTone } from "./connectionBar";
import "./failures.css";

interface ConnectionBarProps {
  tone: BarTone;
  role: BarRole;
  busy?: boolean;
  icon?: ReactNode;
  title: ReactNode;
  message?: ReactNode;
  // The message is shown as a preformatted block.
  preformatted?: boolean;
  // The text of the folded "Details" section.
  details?: string | null;
  actions?: ReactNode;
  // Test ids: <prefix>-bar, <prefix>-title, <prefix>-message, <prefix>-details.
  testIdPrefix?: string;
  // Shown as data-kind (the explanation's presentation class).
  kind?: string;
}

export function ConnectionBar(props: ConnectionBarProps) {
  const testId = props.testIdPrefix ?? "connection";
  return (
    <div
      className={`connection-bar connection-bar--${props.tone}`}
      role={props.role}
      aria-busy={props.busy || undefined}
      data-testid={`${testId}-bar`}
      data-tone={props.tone}
      data-kind={props.kind}
    >
      {props.icon && <div className="connection-bar__icon">{props.icon}</div>}
      <div className="connection-bar__body">
        <div className="connection-bar__title" data-testid={`${testId}-title`}>
          {props.title}
        </div>
        {props.message !== undefined && props.message !== "" && (
          <div data-testid={`${testId}-message`}>
            {props.preformatted && typeof props.message === "string" ? (
              <pre className="connection-bar__pre">{props.message}</pre>
            ) : (
              props.message
            )}
          </div>
        )}
        {props.details && (
          <details className="connection-bar__details" data-testid={`${testId}-details`}>
            <summary>Details</summary>
            <pre className="connection-bar__pre">{props.details}</pre>
          </details>
        )}
      </div>
      {props.actions && <div className="connection-bar__actions">{props.actions}</div>}
    </div>
  );
}
