// The core's failure record and the one error type the command client throws for it.

type FailureKind =
  | "not_responding"
  | "authentication"
  | "host_key"
  | "address"
  | "tls"
  | "refused"
  | "unreachable"
  | "password_store"
  | "client_missing"
  | "not_configured"
  | "missing_folder"
  | "permission"
  | "ambiguous_access"
  | "sftp"
  | "other";

export interface Failure {
  kind: FailureKind | string;
  service: string | null;
  message: string;
}

// Any non-null object with a text `kind` and a text `message` is a failure record.
export function isFailureRecord(value: unknown): value is Failure {
  if (value === null || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return typeof v.kind === "string" && typeof v.message === "string";
}

// Thrown when the core refuses a command with a failure record. Its text form is the message alone.
export class IpcError extends Error {
  readonly failure: Failure;

  constructor(failure: Failure) {
    super(failure.message);
    this.name = "IpcError";
    this.failure = failure;
  }

  override toString(): string {
    return this.message;
  }
}

// What went wrong, for any thrown value.
export function normalise(error: unknown): Failure {
  if (error instanceof IpcError) return error.failure;
  if (isFailureRecord(error)) return error;
  const text = String(error);
  return { kind: "other", service: null, message: text.startsWith("Error: ") ? text.slice(7) : text };
}

export function isKind(error: unknown, kind: FailureKind): boolean {
  return normalise(error).kind === kind;
}

export function isNotResponding(error: unknown): boolean {
  return isKind(error, "not_responding");
}

// The answer of a command whose feature this build of the core does not have.
export function isUnavailable(error: unknown): boolean {
  return normalise(error).message.endsWith(" is not available in this build");
}
