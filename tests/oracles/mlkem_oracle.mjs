// Answers for MlKem768.AgreesWithTheReference (core/common/crypto/mlkem768_test.cpp), made by
// @noble/post-quantum 0.8.0. Run with the package installed beside it
// (npm install @noble/post-quantum@0.8.0): prints, per case s, the SHA-256 of the encapsulation
// key, decapsulation key and ciphertext, the shared secret, and the secret of the ciphertext
// with bit 0 of byte 5 flipped (the implicit rejection).
//
// Seeds: seed[i] = (7i + 31s + 1) mod 256 (d, then z); message m[i] = (13i + 5s + 3) mod 256.
import { createHash } from 'crypto';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

const hex = (b) => Buffer.from(b).toString('hex');
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

for (let s = 0; s < 3; ++s) {
  const seed = Uint8Array.from({length: 64}, (_, i) => (i * 7 + s * 31 + 1) & 0xff);
  const m = Uint8Array.from({length: 32}, (_, i) => (i * 13 + s * 5 + 3) & 0xff);
  const { publicKey, secretKey } = ml_kem768.keygen(seed);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
  const bad = Uint8Array.from(cipherText);
  bad[5] ^= 1;
  const rejected = ml_kem768.decapsulate(bad, secretKey);
  console.log(s, sha256(publicKey), sha256(secretKey), sha256(cipherText), hex(sharedSecret),
              hex(rejected));
}
