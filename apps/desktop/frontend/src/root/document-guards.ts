// What the document itself may do. The page never navigates: links are opened by the program through
// its commands, and a file dropped on the window goes to the surface that wants it, never to the web
// view, which would otherwise open it in place of the page.

/** Whether a context-menu request on `target` is left to the web view. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  return (target as Element).closest('input, textarea, [data-secret]') !== null;
}

export function installDocumentGuards(doc: Document): void {
  // Text fields and revealed secrets keep the web view's copy-and-paste menu; nothing else has one.
  doc.addEventListener('contextmenu', (e) => {
    if (!allowsContextMenu(e.target)) e.preventDefault();
  });
  doc.addEventListener('click', (e) => {
    const target = e.target as Element | null;
    if (target && typeof target.closest === 'function' && target.closest('a[href]')) e.preventDefault();
  });
  for (const type of ['dragover', 'drop'] as const) doc.addEventListener(type, (e) => e.preventDefault());
}
