import { type KeyboardEvent, type PointerEvent, useRef } from "react";

const KEY_STEP = 16;

export function clampWidth(width: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, Math.round(width)));
}

/** A vertical separator that sets the width of the pane on its left. */
export function Resizer({
  label,
  value,
  min,
  max,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (width: number) => void;
}) {
  const drag = useRef<{ x: number; width: number } | null>(null);

  function onPointerDown(e: PointerEvent<HTMLDivElement>) {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, width: value };
  }

  function onPointerMove(e: PointerEvent<HTMLDivElement>) {
    if (!drag.current) return;
    onChange(clampWidth(drag.current.width + e.clientX - drag.current.x, min, max));
  }

  function onPointerUp(e: PointerEvent<HTMLDivElement>) {
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key === "ArrowLeft") onChange(clampWidth(value - KEY_STEP, min, max));
    else if (e.key === "ArrowRight") onChange(clampWidth(value + KEY_STEP, min, max));
    else return;
    e.preventDefault();
  }

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      className="group flex shrink-0 cursor-col-resize justify-center outline-none"
      style={{ width: 10 }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
    >
      <span
        aria-hidden="true"
        className="h-full rounded-full opacity-0 bg-stone group-hover:opacity-100 group-focus-visible:bg-cherry group-focus-visible:opacity-100"
        style={{ width: 3 }}
      />
    </div>
  );
}
