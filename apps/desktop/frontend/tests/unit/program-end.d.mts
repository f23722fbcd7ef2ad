export class ProgramEnd {
  open(pageKey: string): string;
  unseal(sealed: string, ad?: string): string;
  seal(text: string, ad?: string): string;
  sealTampered(text: string): string;
}
