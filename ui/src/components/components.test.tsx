import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { ConfirmDialog, IconButton, Modal, Spinner, Switch } from ".";

beforeAll(() => {
  createTranslations("en");
});

const tab = (shift = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: shift });

function Harness({ withInner = false }: { withInner?: boolean }) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <button>behind</button>
      <Modal open={open} onClose={() => setOpen(false)} title="Settings">
        <input aria-label="name" />
        <button onClick={() => setInner(true)}>more</button>
        {withInner && (
          <ConfirmDialog
            open={inner}
            title="Sure?"
            message="This cannot be undone."
            confirmLabel="Delete"
            destructive
            onConfirm={() => setInner(false)}
            onCancel={() => setInner(false)}
          />
        )}
      </Modal>
    </>
  );
}

describe("Modal", () => {
  it("is a labelled modal dialog that takes the focus and gives it back on close", () => {
    render(<Harness />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("dialog", { name: "Settings" })).toBe(dialog);
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("keeps Tab and Shift+Tab inside, wrapping at both ends", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("open"));
    const close = screen.getByRole("button", { name: "Close" });
    const name = screen.getByLabelText("name");
    const more = screen.getByText("more");
    expect(document.activeElement).toBe(close);
    const forward = [name, more, close, name];
    for (const expected of forward) {
      tab();
      expect(document.activeElement).toBe(expected);
    }
    const backward = [close, more, name, close];
    for (const expected of backward) {
      tab(true);
      expect(document.activeElement).toBe(expected);
    }
  });

  it("pulls focus back when it moves to the page behind", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("open"));
    act(() => screen.getByText("behind").focus());
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
  });

  it("closes on a click beside the panel, not on one inside it", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("open"));
    fireEvent.mouseDown(screen.getByLabelText("name"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId("modal-overlay"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("covers the window in black at 60 % with a 4 px blur", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("open"));
    const overlay = screen.getByTestId("modal-overlay");
    expect(overlay.className).toContain("bg-black/60");
    expect(overlay.className).toContain("backdrop-blur-sm");
  });

  it("a dialog that is not dismissible ignores Escape and the overlay", () => {
    const onClose = vi.fn();
    render(
      <Modal open onClose={onClose} title="Busy" dismissible={false}>
        <button>ok</button>
      </Modal>,
    );
    fireEvent.keyDown(screen.getByText("ok"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("modal-overlay"));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("without controls the dialog itself holds the focus", () => {
    render(
      <Modal open onClose={() => {}} labelledBy="own-heading" dismissible={false}>
        <h3 id="own-heading">Working</h3>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Working" });
    expect(document.activeElement).toBe(dialog);
    tab();
    expect(document.activeElement).toBe(dialog);
  });
});

describe("ConfirmDialog", () => {
  it("opens on top of a Modal with the focus on cancel; Escape closes only the question", () => {
    render(<Harness withInner />);
    fireEvent.click(screen.getByText("open"));
    const more = screen.getByText("more");
    more.focus();
    fireEvent.click(more);
    const question = screen.getByRole("alertdialog", { name: "Sure?" });
    expect(question.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("alertdialog", { description: "This cannot be undone." })).toBe(question);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));

    // Tab cycles within the question, not the dialog below it.
    tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete" }));
    tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(document.activeElement).toBe(more);
  });

  it.each([
    ["Delete", "confirm"],
    ["Cancel", "cancel"],
  ])("the %s button answers %s", (button, answer) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog open title="Q" message="M" confirmLabel="Delete" onConfirm={onConfirm} onCancel={onCancel} />);
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(onConfirm).toHaveBeenCalledTimes(answer === "confirm" ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(answer === "cancel" ? 1 : 0);
  });

  it("while busy neither button nor Escape answers, and the pressed button keeps the focus", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const dialog = (busy: boolean) => <ConfirmDialog open busy={busy} title="Q" message="M" confirmLabel="Delete" onConfirm={onConfirm} onCancel={onCancel} />;
    const { rerender } = render(dialog(false));
    const confirm = screen.getByRole("button", { name: "Delete" });
    confirm.focus();
    rerender(dialog(true));
    expect(document.activeElement).toBe(confirm);
    expect(confirm.hasAttribute("disabled")).toBe(false);
    expect(confirm.getAttribute("aria-disabled")).toBe("true");
    for (const name of ["Delete", "Cancel"]) fireEvent.click(screen.getByRole("button", { name }));
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe("Switch", () => {
  function Labelled({ disabled = false }: { disabled?: boolean }) {
    const [on, setOn] = useState(false);
    return <Switch checked={on} onChange={setOn} label="Start minimised" disabled={disabled} />;
  }

  it.each([
    ["a click", (el: HTMLElement) => fireEvent.click(el)],
    ["Space", (el: HTMLElement) => fireEvent.keyDown(el, { key: " " })],
    ["Enter", (el: HTMLElement) => fireEvent.keyDown(el, { key: "Enter" })],
  ])("%s toggles it once", (_, press) => {
    render(<Labelled />);
    const sw = screen.getByRole("switch", { name: "Start minimised" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    press(sw);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    press(sw);
    expect(sw.getAttribute("aria-checked")).toBe("false");
  });

  it("other keys and a disabled switch change nothing; a switch disabled while focused keeps the focus", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={onChange} label="x" />);
    const sw = screen.getByRole("switch");
    fireEvent.keyDown(sw, { key: "a" });
    sw.focus();
    rerender(<Switch checked={false} onChange={onChange} label="x" disabled />);
    expect(document.activeElement).toBe(sw);
    expect(sw.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(sw);
    fireEvent.keyDown(sw, { key: " " });
    expect(onChange).not.toHaveBeenCalled();
  });

  it("a key press inside a clickable row does not reach the row", () => {
    const row = vi.fn();
    render(
      <div role="presentation" onClick={row} onKeyDown={row}>
        <Labelled />
      </div>,
    );
    fireEvent.keyDown(screen.getByRole("switch"), { key: " " });
    fireEvent.click(screen.getByRole("switch"));
    expect(row).not.toHaveBeenCalled();
  });
});

describe("IconButton and Spinner", () => {
  it("an icon button is named by its label and shows it as a tooltip on hover, not on a focus by script", () => {
    const onClick = vi.fn();
    render(<IconButton label="Remove device" icon={<svg />} onClick={onClick} />);
    const button = screen.getByRole("button", { name: "Remove device" });
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledOnce();
    const tooltip = () => document.querySelector("[data-tooltip]");
    expect(tooltip()).toBeNull();
    fireEvent.mouseEnter(button);
    expect(tooltip()?.textContent).toBe("Remove device");
    expect(tooltip()?.getAttribute("aria-hidden")).toBe("true");
    fireEvent.mouseLeave(button);
    expect(tooltip()).toBeNull();
    // The keyboard's focus shows it too (the end-to-end tests press the keys).
    act(() => button.focus());
    expect(tooltip()).toBeNull();
  });

  it("a labelled spinner is a status for screen readers; an unlabelled one is hidden", () => {
    const { container, rerender } = render(<Spinner label="Loading sessions" />);
    expect(screen.getByRole("status").textContent).toBe("Loading sessions");
    rerender(<Spinner />);
    expect(screen.queryByRole("status")).toBeNull();
    expect(container.querySelector(".animate-spin")?.getAttribute("aria-hidden")).toBe("true");
  });
});
