// The screen of each phase. Tool surfaces open in the main window's frame whatever the phase, so the
// tools work over a locked vault; the splash alone is never replaced before it has routed.

import type { Component } from 'svelte';
import { TOOL_SURFACES, type Surface } from '../store/navigation.svelte';
import { type Phase } from '../store/session.svelte';
import SplashScreen from './SplashScreen.svelte';
import CreateVaultFlow from './screens/CreateVaultFlow.svelte';
import LockScreen from './screens/LockScreen.svelte';
import WorkspaceShell from './screens/WorkspaceShell.svelte';

export const SCREENS: Record<Phase, Component> = {
  boot: SplashScreen,
  onboarding: CreateVaultFlow,
  locked: LockScreen,
  unlocked: WorkspaceShell,
};

/** The phase whose screen shows. */
export function screenPhase(phase: Phase, surface: Surface): Phase {
  if (phase !== 'boot' && TOOL_SURFACES.includes(surface)) return 'unlocked';
  return phase;
}
