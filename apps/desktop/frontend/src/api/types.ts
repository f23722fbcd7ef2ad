// The command records the page reads (snake_case, as the program writes them). Records only screens
// look into stay open-ended: later screens narrow them where they use them.

export type ItemKind =
  | 'login'
  | 'api_key'
  | 'ssh_key'
  | 'gpg_key'
  | 'note'
  | 'two_factor_codes'
  | 'env'
  | 'credit_card'
  | 'database'
  | 'email_smtp'
  | 'vpn'
  | 'registry'
  | 'wifi'
  | 'authenticator';

export interface VaultStatus {
  vault_exists: boolean;
  unlocked: boolean;
  biometric_enrolled: boolean;
}

export interface PlatformCaps {
  os: string;
  biometric: string;
  file_manager: string;
  modifier: string;
  time_machine: boolean;
}

export interface VaultSummary {
  item_count: number;
  created_at: number;
  modified_at: number;
  schema_version?: number;
  read_only?: boolean;
  [key: string]: unknown;
}

export interface ItemSummary {
  id: string;
  kind: ItemKind | string;
  title: string;
  tags: string[];
  created_at: number;
  modified_at: number;
  version?: number;
  [key: string]: unknown;
}

export interface NamedVault {
  id: string;
  name: string;
  is_active: boolean;
  item_count: number;
  [key: string]: unknown;
}

export interface Settings {
  auto_lock_timeout_secs: number;
  clipboard_clear_secs: number;
  biometric_enabled: boolean;
  phosphor: string;
  typeface: string;
  text_size: string;
}

export interface ChromePrefs {
  index_width?: number | null;
  matrix_width?: number;
  index_collapsed?: boolean;
  index_pinned?: boolean;
  types_height?: number | null;
  tags_height?: number | null;
  utils_height?: number | null;
  expanded_groups?: string[];
  /** The lock screen's line about unrestricted tracing was dismissed for good (absent: not). */
  tracing_notice_hidden?: boolean;
  [key: string]: unknown;
}

export interface LayoutRecord {
  index_width: number | null;
  matrix_width: number;
  index_collapsed: boolean;
  index_pinned: boolean;
  types_height: number | null;
  tags_height: number | null;
  utils_height: number | null;
  expanded_groups: string[];
}

export type Severity = 'critical' | 'warning' | 'info';

export interface HealthFinding {
  id: string;
  item_id: string;
  severity: Severity;
  kind: string;
  message: string;
}

export interface Release {
  version: string;
  date: string;
  sections: { title: string; items: string[] }[];
}

/** How to trust the token proxy's local CA; `fingerprint` is null until the proxy has made it. */
export interface ProxyCaTrust {
  cert_path: string;
  fingerprint: string | null;
  shown: boolean;
  commands: { system: string; nss: string; curl: string; env: string };
}

export interface TracingScope {
  yama: boolean;
  scope: number | null;
  level: 'unrestricted' | 'ancestors' | 'admin_only' | 'none' | 'unknown';
  commands: { now: string; keep: string };
}

/** Which allocator WebKit runs on in the window program; `hosted` is false where no WebKit runs. */
export interface WebkitHeap {
  hosted: boolean;
  own_allocator: boolean;
  restart_error: string | null;
  override: string | null;
}

export interface UpdateInfo {
  version: string;
  notes?: string | null;
  date?: string | null;
  [key: string]: unknown;
}

export interface NativeMenuState {
  selected_kind: string | null;
  sidebar_visible: boolean;
}

export interface GrantLogExport {
  format: 'csv' | 'json';
  includeHandles: boolean;
}

/** A pending grant request; an unmatched one names no item. */
export interface GrantRequest {
  request_id: string;
  service: string;
  alias: string;
  title: string;
  field: string;
  item_id: string;
  unmatched: boolean;
}

/** A live always-approve rule. */
export interface AlwaysApproveRule {
  service: string;
  alias: string;
  title: string;
  item_id: string;
  field: string;
  remaining_secs: number;
  use_count: number;
}

/** One grant-log event: metadata only. */
export interface GrantEvent {
  ts: number;
  op: string;
  item_id: string;
  title: string;
  field: string;
  handle: string;
  expires_at: number;
  run_id: string;
  reason: string;
  alias: string;
  [key: string]: unknown;
}
