// A recovery card as the program hands it out, to be written down.

export interface ShareCard {
  index: number;
  total: number;
  threshold: number;
  words: string[];
  checksum_word: string;
}
