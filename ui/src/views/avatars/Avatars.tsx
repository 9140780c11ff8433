import { accountFill, accountTextColor, avatarHue, avatarInitials } from "../../lib/avatar";

const round = { borderRadius: "9999px", display: "inline-flex", alignItems: "center", justifyContent: "center", flexShrink: 0 } as const;

/** A correspondent's avatar, coloured by a hash of the address so it is the same everywhere. */
export function PersonAvatar({
  name,
  address,
  size = 36,
  className,
}: {
  name?: string;
  address?: string;
  size?: number;
  className?: string;
}) {
  const hue = avatarHue(address || name || "?");
  const initials = name ? avatarInitials(name) : address ? avatarInitials(address) : "?";
  return (
    <span
      aria-hidden="true"
      className={className ? `font-medium ${className}` : "font-medium"}
      style={{
        ...round,
        width: size,
        height: size,
        fontSize: 0.36 * size,
        background: `light-dark(oklch(0.93 0.045 ${hue}), oklch(0.33 0.06 ${hue}))`,
        color: `light-dark(oklch(0.4 0.11 ${hue}), oklch(0.87 0.07 ${hue}))`,
      }}
    >
      {initials}
    </span>
  );
}

/** Callers pass the account's name, or its address when the name is empty. */
export function AccountAvatar({ name, color, size = 34 }: { name: string; color: string; size?: number }) {
  return (
    <span
      aria-hidden="true"
      className="font-semibold"
      style={{
        ...round,
        width: size,
        height: size,
        fontSize: 0.38 * size,
        background: accountFill(color),
        color: accountTextColor(color),
      }}
    >
      {avatarInitials(name)}
    </span>
  );
}

export function AccountDot({ color, size = 8 }: { color: string; size?: number }) {
  return (
    <span
      aria-hidden="true"
      style={{ display: "inline-block", flexShrink: 0, borderRadius: "9999px", width: size, height: size, background: accountFill(color) }}
    />
  );
}
