// The panel of each surface other than the vault panes, the detail pane, and the dialog of each modal.
// Each panel and dialog registers here; a surface or modal without an entry shows nothing of its own.

import type { Component } from 'svelte';
import AgentSurface from '../agent/AgentSurface.svelte';
import TokenInspectorPanel from '../tools/TokenInspectorPanel.svelte';
import ItemDetailPane from '../detail/ItemDetailPane.svelte';
import ChangePasswordDialog from '../dialogs/ChangePasswordDialog.svelte';
import EmergencyPurgeDialog from '../dialogs/EmergencyPurgeDialog.svelte';
import LicensesDialog from '../dialogs/LicensesDialog.svelte';
import NewVaultDialog from '../dialogs/NewVaultDialog.svelte';
import ProxyCaTrustDialog from '../dialogs/ProxyCaTrustDialog.svelte';
import ShortcutsDialog from '../dialogs/ShortcutsDialog.svelte';
import SignatureInvalidDialog from '../dialogs/SignatureInvalidDialog.svelte';
import UpdateAvailableDialog from '../dialogs/UpdateAvailableDialog.svelte';
import WhatsNewDialog from '../dialogs/WhatsNewDialog.svelte';
import DeleteItemDialog from '../editor/DeleteItemDialog.svelte';
import GeneratorWorkbench from '../generator/GeneratorWorkbench.svelte';
import SettingsSurface from '../settings/SettingsSurface.svelte';
import DeadMansClipboardPanel from '../tools/DeadMansClipboardPanel.svelte';
import FileShredderPanel from '../tools/FileShredderPanel.svelte';
import FileSignatureInspectorPanel from '../tools/FileSignatureInspectorPanel.svelte';
import type { ModalId, Surface } from '../store/navigation.svelte';

export const TOOL_PANELS: Partial<Record<Surface, Component>> = {
  settings: SettingsSurface,
  agent: AgentSurface,
  file_inspector: FileSignatureInspectorPanel,
  shredder: FileShredderPanel,
  clipboard: DeadMansClipboardPanel,
  generator: GeneratorWorkbench,
  inspector: TokenInspectorPanel,
};

export const DIALOGS: Partial<Record<ModalId, Component>> = {
  change_password: ChangePasswordDialog,
  purge_confirm: EmergencyPurgeDialog,
  update_available: UpdateAvailableDialog,
  update_signature_invalid: SignatureInvalidDialog,
  whats_new: WhatsNewDialog,
  proxy_ca_trust: ProxyCaTrustDialog,
  shortcuts: ShortcutsDialog,
  licenses: LicensesDialog,
  create_vault: NewVaultDialog,
  delete_confirm: DeleteItemDialog,
};

/** The third column of the vault panes: the selected item or the composer. */
export const PANES: { detail?: Component } = { detail: ItemDetailPane };
