import { useEffect, useState } from "react";
import { invoke } from "./lib/ipc";

export function App() {
  const [minimized, setMinimized] = useState<string>("…");

  useEffect(() => {
    invoke<boolean>("check_started_minimized")
      .then((value) => setMinimized(value ? "yes" : "no"))
      .catch((error) => setMinimized(`error: ${String(error)}`));
  }, []);

  return (
    <main>
      <img src="/logo-only.png" alt="Vantorel" width={64} height={64} />
      <h1>Vantorel</h1>
      <p data-testid="started-minimized">Started minimised: {minimized}</p>
    </main>
  );
}
