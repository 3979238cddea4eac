export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { IconButton, type IconButtonProps } from "./IconButton";
export { Modal, type ModalProps } from "./Modal";
export { Spinner, type SpinnerProps } from "./Spinner";
export { Switch, type SwitchProps } from "./Switch";
export { Tabs, type Tab, type TabsProps } from "./Tabs";
export { PAGE_HEADER } from "./pageHeader";
