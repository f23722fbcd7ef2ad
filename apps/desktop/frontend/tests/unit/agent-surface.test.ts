import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import AgentSurface from '../../src/agent/AgentSurface.svelte';
import { createCommandApi } from '../../src/api/commands';
import type { AgentNav } from '../../src/store/navigation.svelte';
import { PageStore } from '../../src/store/store.svelte';
import WithStore from './fixtures/WithStore.svelte';
import { FakeTransport, ManualClock } from './support';

function surfaceHtml(nav: AgentNav, { surface = 'agent', unlocked = true } = {}) {
  const store = new PageStore({ api: createCommandApi(new FakeTransport()), clock: new ManualClock(), storage: null });
  if (unlocked) store.enterUnlocked({ item_count: 0, created_at: 1, modified_at: 2 });
  store.nav.surface = surface as typeof store.nav.surface;
  store.nav.agentNav = nav;
  return render(WithStore, { props: { store, component: AgentSurface } }).body;
}

const text = (html: string) => html.replace(/<!--[^>]*-->/g, '').replace(/<[^>]+>/g, '|');

describe('AgentSurface', () => {
  it.each([
    ['requests', '01 Requests', ['Agent / Requests', 'REQUESTS', 'Approve binds a request id · no agent strings']],
    [
      'auto_approvals',
      '02 Auto-approvals',
      ['Agent / Auto-approvals', 'AUTO-APPROVALS', 'Exact scope only · rules persist across lock · grants still die on lock'],
    ],
    ['grant_log', '03 Grant log', ['Agent / Grant log', 'GRANT LOG', 'Metadata only · no field values', 'Include full handles']],
  ] as const)('on %s marks %s and shows its page head', (nav, current, head) => {
    const html = surfaceHtml(nav);
    expect(html).toMatch(new RegExp(`aria-current="page"[^>]*>${current}<`));
    expect(html.match(/aria-current="page"/g)).toHaveLength(1);
    for (const t of ['01 Requests', '02 Auto-approvals', '03 Grant log']) expect(text(html)).toContain(`|${t}|`);
    for (const t of head) expect(text(html)).toContain(t);
  });

  it('shows the requests fold closed, its state announced', () => {
    const html = surfaceHtml('requests');
    expect(html).toMatch(/aria-expanded="false"[^>]*>Auto-approve lets any local process redeem this scope without asking\. What this means ▸</);
    expect(html).not.toContain('does not attest');
  });

  it.each([
    ['hidden surface', 'vault', true],
    ['locked vault', 'agent', false],
  ])('renders no page behind a %s', (_, surface, unlocked) => {
    const html = surfaceHtml('requests', { surface, unlocked });
    expect(html).toContain('01 Requests');
    expect(html).not.toContain('Agent / Requests');
  });
});
