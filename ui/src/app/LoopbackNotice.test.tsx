import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createTranslations } from "../i18n";
import { LoopbackGate } from "./LoopbackNotice";

// Browser mode needs the address the program printed, which carries its token; opened without it
// (or with one of an earlier run) the page says so instead of drawing screens that fail.
describe("LoopbackGate", () => {
  let refused: (() => void) | null = null;
  const onRefused = (handler: () => void) => {
    refused = handler;
    return () => (refused = null);
  };
  beforeEach(() => {
    createTranslations("en");
    sessionStorage.clear();
    refused = null;
  });
  afterEach(() => window.history.replaceState(null, "", "/"));

  const heading = () => screen.queryByRole("heading", { name: "Open the address Vantorel printed" });

  it("an address without a token: the notice, not the app", () => {
    render(<LoopbackGate onRefused={onRefused}>app</LoopbackGate>);
    expect(heading()).toBeTruthy();
    expect(screen.queryByText("app")).toBeNull();
    expect(document.body.textContent).toContain(`loopback: ${window.location.origin}/?token=`);
  });

  it("with a token the app is drawn, until the host refuses it", () => {
    window.history.replaceState(null, "", "/?token=abc");
    render(<LoopbackGate onRefused={onRefused}>app</LoopbackGate>);
    expect(screen.getByText("app")).toBeTruthy();
    expect(heading()).toBeNull();
    act(() => refused!());
    expect(heading()).toBeTruthy();
    expect(screen.queryByText("app")).toBeNull();
    expect(document.body.textContent).toContain("started again since");
  });

  it("the window's own bridge needs no token", () => {
    (window as { webkit?: unknown }).webkit = { messageHandlers: { vantorel: { postMessage() {} } } };
    try {
      render(<LoopbackGate onRefused={onRefused}>app</LoopbackGate>);
      expect(screen.getByText("app")).toBeTruthy();
    } finally {
      delete (window as { webkit?: unknown }).webkit;
    }
  });
});
