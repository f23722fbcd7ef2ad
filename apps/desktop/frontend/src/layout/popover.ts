// A popover closes on a pointer press outside its root and on Escape, which then goes no further.

export function closeOnOutside(root: () => HTMLElement | null, close: () => void): () => void {
  const outside = (e: PointerEvent) => {
    const el = root();
    if (el && !el.contains(e.target as Node)) close();
  };
  const escape = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  };
  window.addEventListener('pointerdown', outside, true);
  window.addEventListener('keydown', escape, true);
  return () => {
    window.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('keydown', escape, true);
  };
}
