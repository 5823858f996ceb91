// Answers for the AEAD agreement tests of core/common/crypto: 1,000 random cases per cipher,
// sealed by independent JavaScript implementations. Run once with the packages installed beside
// it (npm install @noble/ciphers@2.4.0 libsodium-wrappers@0.8.4); prints one SHA-256 per cipher
// over all sealed outputs one after another.
//
// Cases come from xorshift32 seeded with 0x9E3779B9: key, nonce, associated data of next % 64
// bytes, text of next % 3000 bytes, each byte the low 8 bits of next.
const crypto = require('crypto');

function makeRng() {
  let s = 0x9e3779b9;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s;
  };
  const bytes = (n) => Uint8Array.from({length: n}, () => next() & 0xff);
  return {next, bytes};
}

function digest(keySize, nonceSize, seal) {
  const rng = makeRng();
  const h = crypto.createHash('sha256');
  for (let i = 0; i < 1000; i++) {
    const key = rng.bytes(typeof keySize === 'function' ? keySize(i) : keySize);
    const nonce = rng.bytes(nonceSize);
    const aad = rng.bytes(rng.next() % 64);
    const text = rng.bytes(rng.next() % 3000);
    h.update(seal(key, nonce, aad, text));
  }
  return h.digest('hex');
}

(async () => {
  const {gcmsiv} = await import('@noble/ciphers/aes.js');
  const sodium = require('libsodium-wrappers');
  await sodium.ready;
  console.log('aes-gcm-siv (16-byte keys on even cases, 32 on odd)',
              digest((i) => (i % 2 ? 32 : 16), 12,
                     (k, n, a, t) => gcmsiv(k, n, a).encrypt(t)));
  console.log('aegis-128l (32-byte tags)',
              digest(16, 16, (k, n, a, t) =>
                sodium.crypto_aead_aegis128l_encrypt(t, a, null, n, k)));
  console.log('aegis-256 (32-byte tags)',
              digest(32, 32, (k, n, a, t) =>
                sodium.crypto_aead_aegis256_encrypt(t, a, null, n, k)));
})();
