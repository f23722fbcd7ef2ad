// The program's end of the page's sealed channel for the carrier's tests, written with Node's own crypto
// (OpenSSL), apart from the page's WebCrypto code: P-256, HKDF-SHA-256 salted with both points, AES-256-GCM
// sealed as nonce || text || tag, "page" or "program" as associated data.

import { createCipheriv, createDecipheriv, createECDH, hkdfSync, randomBytes } from 'node:crypto';

export class ProgramEnd {
  key = null;

  /** Agrees the key with the page's base64 point; gives the program's. */
  open(pageKey) {
    const ecdh = createECDH('prime256v1');
    const program = ecdh.generateKeys();
    const page = Buffer.from(pageKey, 'base64');
    const shared = ecdh.computeSecret(page);
    this.key = Buffer.from(hkdfSync('sha256', shared, Buffer.concat([page, program]), 'zorv page channel v1', 32));
    return program.toString('base64');
  }

  unseal(sealed, ad = 'page') {
    const bytes = Buffer.from(sealed, 'base64');
    const decipher = createDecipheriv('aes-256-gcm', this.key, bytes.subarray(0, 12));
    decipher.setAAD(Buffer.from(ad));
    decipher.setAuthTag(bytes.subarray(bytes.length - 16));
    return Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString();
  }

  seal(text, ad = 'program') {
    const nonce = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', this.key, nonce);
    cipher.setAAD(Buffer.from(ad));
    const body = Buffer.concat([cipher.update(text), cipher.final()]);
    return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
  }

  /** `seal` with one bit of the ciphertext flipped. */
  sealTampered(text) {
    const bytes = Buffer.from(this.seal(text), 'base64');
    bytes[14] ^= 1;
    return bytes.toString('base64');
  }
}
