// The editor's per-kind forms: labels, element ids, placeholders and choices of each field, and the
// names each kind's form shows itself (every other row is an extra field).

import type { ItemKind } from '../api/types';

export type Input =
  | { name: string; label: string; id: string; type: 'text'; placeholder?: string; numeric?: boolean; multiline?: boolean }
  | { name: string; label: string; id: string; type: 'select'; options: readonly (readonly [string, string])[] }
  | { name: string; label: string; id: string; type: 'secret'; generator: boolean };

const same = (...values: string[]) => values.map((v) => [v, v] as const);
const SECURITY = [['SSL/TLS', 'ssl_tls'], ['STARTTLS', 'starttls'], ['None', 'none']] as const;

export const FORM_BODIES: Partial<Record<ItemKind, readonly Input[]>> = {
  credit_card: [
    { name: 'cardholder_name', label: 'Cardholder name', id: 'f-cardholder', type: 'text' },
    { name: 'card_number', label: 'Card number', id: 'f-pan', type: 'secret', generator: false },
    { name: 'expiry_month', label: 'Expiry month', id: 'f-exp-m', type: 'text', placeholder: 'MM', numeric: true },
    { name: 'expiry_year', label: 'Expiry year', id: 'f-exp-y', type: 'text', placeholder: 'YYYY', numeric: true },
    { name: 'cvc', label: 'CVC', id: 'f-cvc', type: 'secret', generator: false },
    { name: 'issuer', label: 'Issuer', id: 'f-issuer', type: 'text', placeholder: 'Visa, Mastercard, Amex' },
  ],
  database: [
    { name: 'host', label: 'Host', id: 'f-db-host', type: 'text' },
    { name: 'port', label: 'Port', id: 'f-db-port', type: 'text', placeholder: '5432, 3306, …', numeric: true },
    { name: 'username', label: 'Username', id: 'f-db-user', type: 'text' },
    { name: 'password', label: 'Password', id: 'f-db-pass', type: 'secret', generator: true },
    { name: 'database_name', label: 'Database', id: 'f-db-name', type: 'text' },
    { name: 'tls_mode', label: 'TLS mode', id: 'f-db-tls', type: 'select', options: same('prefer', 'require', 'disable', 'verify-ca', 'verify-identity') },
  ],
  email_smtp: [
    { name: 'account_name', label: 'Account name', id: 'f-mail-account', type: 'text' },
    { name: 'provider', label: 'Provider', id: 'f-mail-provider', type: 'text', placeholder: 'Gmail, Outlook 365, Custom' },
    { name: 'incoming_server', label: 'Incoming server', id: 'f-mail-in', type: 'text' },
    { name: 'incoming_port', label: 'Incoming port', id: 'f-mail-in-port', type: 'text', numeric: true },
    { name: 'incoming_security', label: 'Incoming security', id: 'f-mail-in-sec', type: 'select', options: SECURITY },
    { name: 'outgoing_server', label: 'Outgoing server', id: 'f-mail-out', type: 'text' },
    { name: 'outgoing_port', label: 'Outgoing port', id: 'f-mail-out-port', type: 'text', numeric: true },
    { name: 'outgoing_security', label: 'Outgoing security', id: 'f-mail-out-sec', type: 'select', options: SECURITY },
    { name: 'username', label: 'Username', id: 'f-mail-user', type: 'text' },
    { name: 'password', label: 'Password', id: 'f-mail-pass', type: 'secret', generator: true },
  ],
  vpn: [
    { name: 'provider', label: 'Provider', id: 'f-vpn-provider', type: 'text', placeholder: 'Tailscale, Mullvad, WireGuard' },
    { name: 'protocol', label: 'Protocol', id: 'f-vpn-proto', type: 'select', options: [['WireGuard', 'wireguard'], ['OpenVPN', 'openvpn'], ['IPsec/IKEv2', 'ipsec_ikev2'], ['Other', 'other']] },
    { name: 'endpoint', label: 'Endpoint', id: 'f-vpn-ep', type: 'text' },
    { name: 'port', label: 'Port', id: 'f-vpn-port', type: 'text', numeric: true },
    { name: 'config', label: 'Config', id: 'f-vpn-conf', type: 'text', placeholder: '.conf / .ovpn', multiline: true },
    { name: 'private_key', label: 'Private key', id: 'f-vpn-key', type: 'secret', generator: false },
  ],
  registry: [
    { name: 'provider', label: 'Provider', id: 'f-reg-provider', type: 'text', placeholder: 'Docker Hub, GHCR, AWS ECR' },
    { name: 'registry_url', label: 'Registry URL', id: 'f-reg-url', type: 'text', placeholder: 'registry.example.com' },
    { name: 'username', label: 'Username', id: 'f-reg-user', type: 'text' },
    { name: 'password', label: 'Password / token', id: 'f-reg-pass', type: 'secret', generator: true },
    { name: 'namespace', label: 'Namespace', id: 'f-reg-ns', type: 'text' },
  ],
  wifi: [
    { name: 'ssid', label: 'SSID', id: 'f-wifi-ssid', type: 'text' },
    { name: 'password', label: 'Password', id: 'f-wifi-pass', type: 'secret', generator: true },
    { name: 'security', label: 'Security', id: 'f-wifi-sec', type: 'select', options: [['WPA3', 'wpa3'], ['WPA2', 'wpa2'], ['WEP', 'wep'], ['None', 'none']] },
    { name: 'hidden', label: 'Hidden network', id: 'f-wifi-hidden', type: 'select', options: [['No', 'false'], ['Yes', 'true']] },
  ],
};

export const KEY_TYPES = [['—', ''], ...same('ED25519', 'RSA 4096', 'PGP / GPG')] as const;

const HANDLED: Partial<Record<ItemKind, readonly string[]>> = {
  login: ['username', 'password', 'url', 'totp'],
  api_key: ['token', 'provider', 'public_key', 'secret_key', 'environment', 'expires'],
  note: ['body'],
  ssh_key: ['type', 'public_key', 'private_key'],
  gpg_key: ['type', 'public_key', 'private_key'],
  credit_card: ['cardholder_name', 'card_number', 'expiry_month', 'expiry_year', 'cvc', 'issuer', 'card_last4'],
  authenticator: ['issuer', 'account_name', 'secret', 'algorithm', 'digits', 'period', 'type'],
};

/** The row belongs to the kind's own form (or, for env items and backup codes, its editor). */
export function handledByBody(kind: ItemKind, row: { name: string; kind: string }): boolean {
  if (kind === 'env') return true;
  if (kind === 'two_factor_codes') return row.kind === 'secret' || row.name === 'used';
  const names = HANDLED[kind] ?? FORM_BODIES[kind]?.map((i) => i.name) ?? [];
  return names.includes(row.name);
}
