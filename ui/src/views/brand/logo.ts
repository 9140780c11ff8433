/** One flat diamond of the logo, 48 wide and 24 high with rounded side corners, its top at y. */
export function layerPath(y: number): string {
  return (
    `M32 ${y + 24} L56 ${y + 13.5} Q58 ${y + 12} 56 ${y + 10.5} ` +
    `L32 ${y} L8 ${y + 10.5} Q6 ${y + 12} 8 ${y + 13.5}Z`
  );
}

export const TOP_FACE = "M32 10 L56 20.5 Q57 21 56 21.6 L33.5 26.6 Q32 27 30.5 26.6 L8 21.6 Q7 21 8 20.5Z";
