// Health findings as badges, summaries and groups.

import type { HealthFinding, Severity } from '../api/types';

export function badgeCount(findings: readonly HealthFinding[]): number {
  return findings.filter((f) => f.severity === 'critical' || f.severity === 'warning').length;
}

export function badgeText(count: number): string {
  if (!(count > 0)) return '';
  return count > 9 ? '9+' : String(count);
}

export function worstSeverity(findings: readonly HealthFinding[], showFair: boolean): Severity | null {
  if (findings.some((f) => f.severity === 'critical')) return 'critical';
  if (findings.some((f) => f.severity === 'warning')) return 'warning';
  if (showFair && findings.some((f) => f.severity === 'info')) return 'info';
  return null;
}

export type SummaryTone = 'good' | 'critical' | 'warning';

export function summaryLine(
  findings: readonly HealthFinding[],
  showFair: boolean,
): { tone: SummaryTone; text: string } {
  const counted = findings.filter((f) => showFair || f.severity !== 'info');
  switch (worstSeverity(counted, showFair)) {
    case 'critical':
      return {
        tone: 'critical',
        text: counted.some((f) => f.kind === 'expired') ? 'Critical • Expired' : 'Very weak',
      };
    case 'warning':
      return { tone: 'warning', text: 'Weak • Change recommended' };
    case 'info':
      return { tone: 'warning', text: 'Fair • Optional' };
    default:
      return { tone: 'good', text: 'Strong • Not expiring' };
  }
}

export function groupBySeverity(findings: readonly HealthFinding[]): Record<Severity, HealthFinding[]> {
  return {
    critical: findings.filter((f) => f.severity === 'critical'),
    warning: findings.filter((f) => f.severity === 'warning'),
    info: findings.filter((f) => f.severity === 'info'),
  };
}

export function messages(findings: readonly HealthFinding[]): string {
  return findings.map((f) => f.message).join(' · ');
}

export function notDismissed(findings: readonly HealthFinding[], dismissed: ReadonlySet<string>): HealthFinding[] {
  return findings.filter((f) => !dismissed.has(f.id));
}
