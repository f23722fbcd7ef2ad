// The panel of each surface other than the vault panes, the detail pane, and the dialog of each modal.
// Each panel and dialog registers here; a surface or modal without an entry shows nothing of its own.

import type { Component } from 'svelte';
import AgentSurface from '../agent/AgentSurface.svelte';
import type { ModalId, Surface } from '../store/store.svelte';

export const TOOL_PANELS: Partial<Record<Surface, Component>> = { agent: AgentSurface };

export const DIALOGS: Partial<Record<ModalId, Component>> = {};

/** The third column of the vault panes: the selected item or the composer. */
export const PANES: { detail?: Component } = {};
