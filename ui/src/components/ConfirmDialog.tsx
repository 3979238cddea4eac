// A yes/no question on top of a Modal. The safe answer (cancel) has the focus when it opens, so
// an Enter pressed by habit does not confirm a destructive action.

import { useId, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "./Modal";
import { Spinner } from "./Spinner";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel: string;
  /** Default: the translated "Cancel". */
  cancelLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
  /** Draws the confirm button as a destructive action. */
  destructive?: boolean;
  /**
   * The answer is being carried out: both buttons ignore presses and the dialog cannot be
   * dismissed. They stay focusable (aria-disabled): the disabled attribute would drop the focus
   * of the pressed button to the page body, outside the dialog, for as long as the answer takes.
   */
  busy?: boolean;
}

export function ConfirmDialog({ open, title, message, confirmLabel, cancelLabel, onConfirm, onCancel, destructive = false, busy = false }: ConfirmDialogProps) {
  const { t } = useTranslation();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const messageId = useId();
  return (
    <Modal
      open={open}
      onClose={onCancel}
      title={title}
      describedBy={messageId}
      role="alertdialog"
      initialFocus={cancelRef}
      dismissible={!busy}
      closeButton={false}
      overlay="70"
    >
      {/* A long name in the question wraps inside the box, and the question scrolls between the
          title and the answers, which stay in view. */}
      <div id={messageId} className="min-h-0 flex-1 overflow-y-auto px-5 py-4 text-sm text-neutral-300 [overflow-wrap:anywhere]">
        {message}
      </div>
      <div className="flex shrink-0 justify-end gap-2 border-t border-neutral-800 px-5 py-3">
        <button
          ref={cancelRef}
          type="button"
          aria-disabled={busy || undefined}
          onClick={busy ? undefined : onCancel}
          className="rounded-lg bg-neutral-800 px-4 py-2 text-sm font-medium text-neutral-200 hover:bg-neutral-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
        >
          {cancelLabel ?? t("common.cancel")}
        </button>
        <button
          type="button"
          aria-disabled={busy || undefined}
          onClick={busy ? undefined : onConfirm}
          className={`inline-flex items-center gap-2 rounded-lg px-4 py-2 text-sm font-medium text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 aria-disabled:cursor-not-allowed aria-disabled:opacity-50 ${
            destructive ? "bg-rose-600 hover:bg-rose-700" : "bg-blue-600 hover:bg-blue-700"
          }`}
        >
          {busy && <Spinner size="sm" tone="white" />}
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}
