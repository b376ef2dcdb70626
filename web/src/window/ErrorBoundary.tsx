// Keeps a failure while drawing one part of the window inside that part: the part shows what went
// wrong and a way to draw it again, and the rest of the window goes on working.
import { Alert, Button, Code } from "@mantine/core";
import { Component, type ErrorInfo, type ReactNode } from "react";

interface ErrorBoundaryProps {
  // What the part is, for the message ("This pane", "The sidebar").
  what: string;
  // A change of this value (another folder, another tab) draws the part again.
  resetKey?: string;
  children: ReactNode;
}

interface State {
  error: string | null;
  key: string | undefined;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error.message || String(error) : String(error) };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: State): Partial<State> | null {
    if (props.resetKey !== state.key) return { key: props.resetKey, error: null };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`${this.props.what} could not be drawn`, error, info.componentStack);
  }

  render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="error-boundary center-stack" data-testid="error-boundary">
        <Alert color="red" title={`${this.props.what} could not be drawn`} maw={480}>
          <Code block>{this.state.error}</Code>
          <Button mt="sm" size="xs" variant="light" onClick={() => this.setState({ error: null })}>
            Try Again
          </Button>
        </Alert>
      </div>
    );
  }
}
