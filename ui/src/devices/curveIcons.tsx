// Line icons of the four response curves, drawn in a 24 x 24 box (y grows downwards).

import type { ReactElement } from "react";
import type { ResponseCurve } from "../lib/types";

const CURVE_PATHS: Readonly<Record<ResponseCurve, string>> = {
  linear: "M4 20 L20 4",
  exponential: "M4 20 Q 20 20, 20 4",
  logarithmic: "M4 20 Q 4 4, 20 4",
  scurve: "M4 20 Q 4 12, 12 12 Q 20 12, 20 4",
};

function curveIcon(curve: ResponseCurve): ReactElement {
  return (
    <svg
      key={curve}
      xmlns="http://www.w3.org/2000/svg"
      width={24}
      height={24}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      aria-hidden="true"
    >
      <path d={CURVE_PATHS[curve]} />
    </svg>
  );
}

export const CURVE_ICONS: Readonly<Record<ResponseCurve, ReactElement>> = Object.freeze({
  linear: curveIcon("linear"),
  exponential: curveIcon("exponential"),
  logarithmic: curveIcon("logarithmic"),
  scurve: curveIcon("scurve"),
});
