import { useCallback, useEffect, useRef, useState } from "react";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  text: string;
  /**
   * What the notice says, drawn in its own way: something done, something to know, an outcome
   * that is not certain or only partly reached, a failure, or work still under way.
   */
  kind: "success" | "info" | "warning" | "error" | "pending";
  action?: ToastAction;
  /** Gives a toast with an action a close button beside it, which runs this before the toast goes. */
  onClose?: () => void;
}

export const DEFAULT_TOAST_LIFETIME = 4000;

export const MAX_TOASTS = 3;

function freshId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : String(Math.random());
}

/** The main view's toast list: at most three, oldest first, each removed by its id only. */
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const addToast = useCallback((toast: Toast) => {
    setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), toast]);
  }, []);

  const dismissToast = useCallback((id: string) => {
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);

  // Changes a toast that is still shown; one that was pushed out stays gone.
  const updateToast = useCallback((id: string, change: (toast: Toast) => Toast) => {
    setToasts((list) => (list.some((t) => t.id === id) ? list.map((t) => (t.id === id ? change(t) : t)) : list));
  }, []);

  const showToast = useCallback(
    (toast: Omit<Toast, "id">, lifetime: number = DEFAULT_TOAST_LIFETIME): string => {
      const id = freshId();
      addToast({ ...toast, id });
      if (lifetime !== 0) {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          dismissToast(id);
        }, lifetime);
        timers.current.add(timer);
      }
      return id;
    },
    [addToast, dismissToast],
  );

  return { toasts, showToast, addToast, dismissToast, updateToast };
}
