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
      // A live or connected dot pulses three times when it lights and then stays lit: an endless
      // pulse repaints the page at the display's rate for as long as a device is connected, which
      // in WebKit costs a core while nothing changes. The pulse goes in steps (full, three
      // quarters, half, three quarters), so WebKit draws four frames a pulse rather than one at
      // every display refresh: painted without compositing, a smooth one dot costs 10-12 % of a
      // core, the stepped one about 1 %.
      animation: { pulse: "pulse 2s steps(2, end) 3" },
    },
  },
  plugins: [],
} satisfies Config;
