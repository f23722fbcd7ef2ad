// How an item's draft is rebuilt with one tag renamed or removed: through the item editor's own state
// and draft builder, so the rewrite keeps every field (stored secrets kept in place) exactly as an
// edit would, and refuses what an edit would refuse (an item holding key material, for instance). A
// card's stored expiry is kept as an edit keeps it, even once it has passed.

import { renameTag } from '../format/tags';
import { buildDraft, editorStateFromDetail } from '../items';
import type { TagDraft } from './retag';

export const draftWithTag: TagDraft = (detail, from, to, nowMs) => {
  const state = editorStateFromDetail(detail);
  // The tags go into the draft as a list: a tag holding a comma cannot pass through the editor's text.
  const tags = renameTag(detail.meta.tags ?? [], from, to);
  state.tags = tags.join(', ');
  const built = buildDraft(state, nowMs);
  return built.ok ? { ...built.draft, tags } : null;
};
