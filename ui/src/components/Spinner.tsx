// The loading spinner: a bordered circle with one transparent side, turning once a second.

export interface SpinnerProps {
  /** Read by screen readers; leave it out where a visible text already says what loads. */
  label?: string;
  size?: "sm" | "md" | "lg";
  /** The accent colour (default), or white on a coloured button. */
  tone?: "accent" | "white";
  className?: string;
}

const SIZES = {
  sm: "h-4 w-4 border-2",
  md: "h-6 w-6 border-2",
  lg: "h-10 w-10 border-[3px]",
} as const;

export function Spinner({ label, size = "md", tone = "accent", className = "" }: SpinnerProps) {
  const circle = (
    <span
      aria-hidden="true"
      className={`inline-block animate-spin rounded-full border-t-transparent ${tone === "white" ? "border-white" : "border-accent"} ${SIZES[size]} ${className}`}
    />
  );
  if (!label) return circle;
  return (
    <span role="status" className="inline-flex items-center">
      {circle}
      <span className="sr-only">{label}</span>
    </span>
  );
}
