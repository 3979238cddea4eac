import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";
import { useFocusAfterChange } from "../components/focus";
import { createTranslations } from "../i18n";
import { ScreenBoundary } from "./ScreenBoundary";
import { lazyScreen, preloadScreens } from "./screens";

/** A module load the test finishes when it wants. */
function scriptedLoad<T>() {
  const loads: Array<{ resolve: (value: T) => void; reject: (error: unknown) => void }> = [];
  const load = vi.fn(
    () =>
      new Promise<T>((resolve, reject) => {
        loads.push({ resolve, reject });
      }),
  );
  return { load, loads };
}

function Counter({ label }: { label: string }) {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount((c) => c + 1)}>
      {label} {count}
    </button>
  );
}

const draw = (ui: React.ReactNode) => render(<I18nextProvider i18n={createTranslations("de")}>{ui}</I18nextProvider>);

describe("a screen loaded from a script of its own", () => {
  it("draws a loading state until its script is there, then the screen, which keeps its state when drawn again", async () => {
    const { load, loads } = scriptedLoad<typeof Counter>();
    const Screen = lazyScreen(load);
    const { rerender } = draw(<Screen label="Laps" />);
    expect(screen.getByRole("status").textContent).toBe("Wird geladen...");
    act(() => loads[0].resolve(Counter));
    fireEvent.click(await screen.findByRole("button", { name: "Laps 0" }));
    rerender(
      <I18nextProvider i18n={createTranslations("de")}>
        <Screen label="Runden" />
      </I18nextProvider>,
    );
    expect(screen.getByRole("button", { name: "Runden 1" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("whose script was loaded beforehand is drawn at once", async () => {
    const Screen = lazyScreen(async () => Counter);
    await preloadScreens();
    draw(<Screen label="Laps" />);
    expect(screen.getByRole("button", { name: "Laps 0" })).toBeTruthy();
  });

  it("whose script does not load shows the failure screen", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { load, loads } = scriptedLoad<typeof Counter>();
    const Screen = lazyScreen(load);
    const release = { devices: { holdConnections: vi.fn(), resumeConnections: vi.fn(), disconnectSavedDevice: vi.fn() }, signOut: vi.fn(), reload: vi.fn() };
    draw(
      <ScreenBoundary release={release as never}>
        <Screen label="Laps" />
      </ScreenBoundary>,
    );
    act(() => loads[0].reject(new TypeError("Failed to fetch dynamically imported module")));
    await screen.findByRole("heading", { level: 1 });
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector("pre")?.textContent).toContain("Failed to fetch dynamically imported module");
    expect(load).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  it("takes the keyboard's focus to its heading once drawn, when it replaced the screen that had it", async () => {
    function Welcome() {
      return <h1>Welcome</h1>;
    }
    /** A control that leads to a screen whose script loads when the test says, beside another. */
    function stepTo(label: string) {
      const { load, loads } = scriptedLoad<typeof Welcome>();
      const Screen = lazyScreen(load);
      function Steps() {
        const [next, setNext] = useState(false);
        const root = useRef<HTMLDivElement>(null);
        useFocusAfterChange(next, root);
        return (
          <div ref={root}>
            {next ? <Screen /> : <button onClick={() => setNext(true)}>{label}</button>}
            <button>Beside {label}</button>
          </div>
        );
      }
      draw(<Steps />);
      screen.getByRole("button", { name: label }).focus();
      fireEvent.click(screen.getByRole("button", { name: label }));
      expect(screen.getAllByRole("status").length).toBeGreaterThan(0);
      return () => act(() => loads[0].resolve(Welcome));
    }

    const loaded = stepTo("Continue");
    loaded();
    await screen.findByRole("heading", { name: "Welcome" });
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Welcome" }));

    // A focus the user moved while the script loaded stays where they put it.
    const loadedLater = stepTo("Go on");
    screen.getByRole("button", { name: "Beside Go on" }).focus();
    loadedLater();
    await screen.findAllByRole("heading", { name: "Welcome" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Beside Go on" }));
  });
});
