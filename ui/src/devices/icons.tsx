// Drawn icons of the device types: 24 x 24 line drawings in the current text colour.

import type { ReactNode, SVGProps } from "react";

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "width" | "height"> {
  size?: number;
}

function LineIcon({ size = 24, children, ...rest }: IconProps & { children: ReactNode }) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const HandbrakeIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <path d="M3 21h18" />
    <path d="M12 21 17 7" />
    <circle cx="17.5" cy="5.5" r="2.5" fill="currentColor" />
    <path d="M15.5 4.5l4 2" />
  </LineIcon>
);

export const ShifterIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <rect x="8" y="18" width="8" height="4" rx="1" />
    <path d="M12 18V8" />
    <circle cx="12" cy="5" r="3" fill="currentColor" />
  </LineIcon>
);

export const HShifterIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <rect x="4" y="15" width="16" height="7" rx="1" />
    <path d="M9 17v3M15 17v3M9 18.5h6" />
    <path d="M12 15V8" />
    <circle cx="12" cy="5" r="3" fill="currentColor" />
  </LineIcon>
);

export const PedalsIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <path d="M2 22h20" />
    <path d="M12 22v-6" />
    <rect x="10" y="6" width="4" height="10" rx="1" />
    <g transform="rotate(-15 5 22)">
      <path d="M5 22v-6" />
      <rect x="3" y="8" width="4" height="8" rx="1" />
    </g>
    <g transform="rotate(15 19 22)">
      <path d="M19 22v-6" />
      <rect x="17" y="8" width="4" height="8" rx="1" />
    </g>
  </LineIcon>
);

export const SteeringWheelIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <circle cx="12" cy="12" r="10" />
    <circle cx="12" cy="12" r="2" />
    <path d="M12 14v8M10 12H2M14 12h8" />
  </LineIcon>
);

export const DashboardIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <rect x="2" y="8" width="20" height="13" rx="2" />
    <rect x="5" y="11" width="14" height="7" rx="1" />
    <circle cx="6" cy="4" r="1" fill="currentColor" />
    <circle cx="10" cy="4" r="1" fill="currentColor" />
    <circle cx="14" cy="4" r="1" fill="currentColor" />
    <circle cx="18" cy="4" r="1" fill="currentColor" />
  </LineIcon>
);

export const ButtonBoxIcon = (props: IconProps) => (
  <LineIcon {...props}>
    <rect x="2" y="2" width="20" height="20" rx="3" />
    <circle cx="7" cy="7" r="1.5" />
    <circle cx="17" cy="7" r="1.5" />
    <circle cx="7" cy="17" r="1.5" />
    <circle cx="17" cy="17" r="1.5" />
    <circle cx="12" cy="12" r="2" fill="currentColor" />
  </LineIcon>
);
