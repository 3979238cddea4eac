// The notice of an update, over everything else. Escape and "Later" put it off until the main
// shell is shown afresh.

import { Modal } from "../components";
import { useUpdateCheck } from "./updateCheck";

export function UpdateNotice() {
  const { update, dismissed, installing, error, installUpdate, dismiss } = useUpdateCheck(true);
  if (!update) return null;
  return (
    <Modal
      open={!dismissed}
      onClose={dismiss}
      title="Update Available"
      closeButton={false}
      dismissible={!installing}
      widthClass="max-w-sm"
      className="rounded-2xl"
    >
      <div className="px-5 pb-5 pt-4" data-testid="update-notice">
        <p className="text-sm text-neutral-300">
          Version <span className="font-semibold text-white">{update.version}</span> is ready to install.
        </p>
        {error && (
          <p role="alert" className="mt-3 text-sm text-red-400">
            {error}
          </p>
        )}
        <div className="mt-5 flex gap-2">
          <button
            type="button"
            onClick={() => void installUpdate()}
            disabled={installing}
            className="flex-1 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 disabled:cursor-not-allowed disabled:opacity-60"
          >
            {installing ? "Opening Browser…" : "Download Update"}
          </button>
          <button
            type="button"
            onClick={dismiss}
            disabled={installing}
            className="rounded-lg border border-neutral-700 px-4 py-2 text-sm font-medium text-neutral-300 transition-colors hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 disabled:cursor-not-allowed disabled:opacity-60"
          >
            Later
          </button>
        </div>
      </div>
    </Modal>
  );
}
