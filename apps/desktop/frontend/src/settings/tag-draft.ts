// How an item's draft is rebuilt with one tag renamed or removed: through the item editor's own state
// and draft builder, so the rewrite keeps every field exactly as the editor would.

import type { TagDraft } from './retag';

export const draftWithTag: TagDraft | null = null;
