/** Whether a context-menu request on `target` is left to the web view. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  return (target as Element).closest('input, textarea, [data-secret]') !== null;
}
