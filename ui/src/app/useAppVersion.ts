import { useEffect, useState } from "react";
import { getAppVersion } from "../lib/platform";

/** The application's version, asked once on mount; "..." until it arrives, and for good when the question fails. */
export function useAppVersion(): string {
  const [version, setVersion] = useState("...");
  useEffect(() => {
    let live = true;
    getAppVersion()
      .then((v) => {
        if (live && typeof v === "string") setVersion(v);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return version;
}
