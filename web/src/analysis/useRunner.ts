// A task runner kept for the life of a dialog, its state as React state.
import { useEffect, useMemo, useState } from "react";

import { TaskRunner, type TaskState } from "./taskRunner";

export function useRunner<T>(): [TaskRunner<T>, TaskState<T>] {
  const runner = useMemo(() => new TaskRunner<T>(), []);
  const [state, setState] = useState<TaskState<T>>(runner.current);
  useEffect(() => {
    const off = runner.subscribe(setState);
    return () => {
      off();
      runner.reset();
    };
  }, [runner]);
  return [runner, state];
}
