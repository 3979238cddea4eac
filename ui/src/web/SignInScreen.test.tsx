import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { SignInScreen, type SignInScreenProps } from "./SignInScreen";

const props = (change: Partial<SignInScreenProps> = {}): SignInScreenProps => ({
  authMode: "signin_optional",
  user: null,
  isLoading: false,
  error: null,
  login: vi.fn(),
  onContinue: vi.fn(),
  ...change,
});

beforeEach(() => createTranslations("en"));

describe("SignInScreen", () => {
  it("draws nothing for a signed-in user, and a spinner alone while it checks", () => {
    const { container } = render(<SignInScreen {...props({ user: { id: "u" } })} />);
    expect(container.innerHTML).toBe("");
    render(<SignInScreen {...props({ isLoading: true })} />);
    expect(screen.getByText("Checking authentication...")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["signin_optional", "Sign in for the full experience, or skip for now.", true],
    ["signin_required", "Sign in is required to use this app.", false],
    [undefined, "Sign in for the full experience, or skip for now.", false],
    ["something_else", "Sign in for the full experience, or skip for now.", false],
  ])("mode %s: its wording, and the skip button only where sign-in is optional", (authMode, line, skip) => {
    render(<SignInScreen {...props({ authMode })} />);
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Skip for now" }) !== null).toBe(skip);
    expect(screen.getByText("You'll be redirected to your browser to sign in securely.")).toBeTruthy();
  });

  it.each([
    [{ partnerAppName: "Acme Racing", partnerName: "Acme" }, "Acme Racing"],
    [{ partnerName: "Acme" }, "Acme — Vantorel"],
    [{}, "Vantorel"],
  ])("heading for %j", (change, heading) => {
    render(<SignInScreen {...props(change)} />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
  });

  it("uses the partner's logo, else the product's", () => {
    const { container, unmount } = render(<SignInScreen {...props({ partnerLogoUrl: "https://acme.example/logo.png" })} />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe("https://acme.example/logo.png");
    unmount();
    render(<SignInScreen {...props()} />);
    expect(document.querySelector("img")!.getAttribute("src")).toBe("/logo-only.png");
  });

  it("while the browser sign-in is pending both ways out stay: sign in again, or skip", () => {
    const p = props({ isLoading: true, awaitingBrowser: true, error: "Authentication failed" });
    render(<SignInScreen {...p} />);
    expect(screen.getByRole("status").textContent).toBe("Checking authentication...");
    expect(screen.getByRole("alert").textContent).toBe("Authentication failed");
    fireEvent.click(screen.getByRole("button", { name: "Sign In with Browser" }));
    fireEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(p.login).toHaveBeenCalledTimes(1);
    expect(p.onContinue).toHaveBeenCalledTimes(1);
  });
});
