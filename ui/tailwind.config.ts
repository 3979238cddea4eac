import type { Config } from "tailwindcss";

const palette = (name: string) => `rgb(var(--color-${name}) / <alpha-value>)`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        bg: palette("bg"),
        background: palette("background"),
        surface: palette("surface"),
        "surface-elevated": palette("surface-elevated"),
        border: palette("border"),
        "border-subtle": palette("border-subtle"),
        "text-primary": palette("text-primary"),
        "text-secondary": palette("text-secondary"),
        accent: palette("accent"),
      },
      // A bare `border` draws a faint dark line, not the reset layer's light grey.
      borderColor: { DEFAULT: "rgb(var(--color-border-subtle) / 0.5)" },
      fontFamily: { sans: ["Inter", "system-ui", "-apple-system", "sans-serif"] },
    },
  },
  plugins: [],
} satisfies Config;
