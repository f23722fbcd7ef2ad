/** Rows of which only one may show its value: revealing one hides the others first. */
export class ExclusiveReveal {
  private readonly members = new Set<{ hide(): void }>();

  join(member: { hide(): void }): () => void {
    this.members.add(member);
    return () => this.members.delete(member);
  }

  claim(member: { hide(): void }): void {
    for (const m of this.members) if (m !== member) m.hide();
  }
}
