// The panel of each surface other than the vault panes, the detail pane, and the dialog of each modal.
// Each panel and dialog registers here; a surface or modal without an entry shows nothing of its own.

import type { Component } from 'svelte';
import AgentSurface from '../agent/AgentSurface.svelte';
import ImportPanel from '../components/ImportPanel.svelte';
import TokenInspectorPanel from '../components/TokenInspectorPanel.svelte';
import type { ModalId, Surface } from '../store/store.svelte';

// Until the settings tabs exist, the settings surface is the Data tab's import pane alone: the workspace's
// "Settings" button and every menu import request lead to it.
export const TOOL_PANELS: Partial<Record<Surface, Component>> = {
  settings: ImportPanel,
  agent: AgentSurface,
  inspector: TokenInspectorPanel,
};

export const DIALOGS: Partial<Record<ModalId, Component>> = {};

/** The third column of the vault panes: the selected item or the composer. */
export const PANES: { detail?: Component } = {};
