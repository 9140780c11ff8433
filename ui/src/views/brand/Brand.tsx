import { layerPath, TOP_FACE } from "./logo";

const layer = { strokeWidth: 2, strokeLinejoin: "round" } as const;

/** Three stacked diamonds, the accent one on top; the lower two take the current text colour. */
export function LogoMark({ size = 30, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" className={className}>
      <path d={layerPath(36)} fill="currentColor" stroke="currentColor" opacity={0.35} {...layer} />
      <path d={layerPath(24)} fill="currentColor" stroke="currentColor" opacity={0.75} {...layer} />
      <path d={layerPath(10)} className="fill-cherry stroke-cherry" {...layer} />
      <path d={TOP_FACE} className="fill-cherry-soft" />
    </svg>
  );
}

/** The logo mark, the product word and the "Mail" pill; large heads the sign-in view and the splash. */
export function Wordmark({ large = false }: { large?: boolean }) {
  return (
    <span className="inline-flex items-center gap-2 text-ink">
      <LogoMark size={large ? 40 : 28} />
      <span
        className="font-display font-bold"
        style={{ fontSize: large ? 26 : 18, letterSpacing: "-0.04em", lineHeight: 1 }}
      >
        <span className="text-ink">Tarn</span>
        <span className="text-cherry">wick</span>
      </span>
      <span
        className="rounded-full bg-cherry-tint text-cherry font-medium"
        style={large ? { fontSize: 14, padding: "2px 10px" } : { fontSize: 12, padding: "1px 8px" }}
      >
        Mail
      </span>
    </span>
  );
}
