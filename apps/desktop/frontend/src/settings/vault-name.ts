// Names of the named inner vaults as the forms take them: trimmed, ASCII lower case, then checked
// against the one pattern the program accepts.

import { asciiLower } from '../format/text';

export const VAULT_NAME_MAX = 64;
export const VAULT_NAME_HINT = 'Lowercase letters, digits, and hyphens. Max 64.';
const PATTERN = /^[a-z0-9][a-z0-9-]{0,63}$/;

export function vaultNameCandidate(typed: string): string {
  return asciiLower(typed.trim());
}

export function validVaultName(candidate: string): boolean {
  return PATTERN.test(candidate);
}
