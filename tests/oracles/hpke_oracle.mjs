// Answers for HpkeTest.AgreesWithTheOracleForEveryAead (core/common/crypto/hpke_test.cpp), made
// by @hpke/core 1.9.0 with @hpke/dhkem-x25519 1.8.0 and @hpke/chacha20poly1305 1.8.0. Run with
// the packages installed beside it (npm install @hpke/core@1.9.0 @hpke/dhkem-x25519@1.8.0
// @hpke/chacha20poly1305@1.8.0). Base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, the key
// pairs of RFC 9180 appendix A.1's ikmE and ikmR: prints the recipient's public key, then per
// AEAD the seals of one text under "Count-0" and "Count-1" and a 32-byte export.
import { Aes128Gcm, Aes256Gcm, CipherSuite, HkdfSha256 } from '@hpke/core';
import { DhkemX25519HkdfSha256 } from '@hpke/dhkem-x25519';
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';

const unhex = (s) => Uint8Array.from(s.match(/../g), (h) => parseInt(h, 16));
const hex = (b) => Buffer.from(new Uint8Array(b)).toString('hex');
const text = (s) => new TextEncoder().encode(s);

const ikmE = unhex('7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234');
const ikmR = unhex('6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037');
const info = text('Ode on a Grecian Urn');
const plaintext = text('Beauty is truth, truth beauty');

for (const [name, aead] of [['aes-128-gcm', new Aes128Gcm()], ['aes-256-gcm', new Aes256Gcm()],
                            ['chacha20-poly1305', new Chacha20Poly1305()]]) {
  const suite = new CipherSuite({ kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead });
  const recipient = await suite.kem.deriveKeyPair(ikmR.buffer);
  const ephemeral = await suite.kem.deriveKeyPair(ikmE.buffer);
  if (name === 'aes-128-gcm')
    console.log('pkR', hex(await suite.kem.serializePublicKey(recipient.publicKey)));
  const sender = await suite.createSenderContext({
    recipientPublicKey: recipient.publicKey, info: info.buffer, ekm: ephemeral });
  const c0 = await sender.seal(plaintext.buffer, text('Count-0').buffer);
  const c1 = await sender.seal(plaintext.buffer, text('Count-1').buffer);
  const exported = await sender.export(text('TestContext').buffer, 32);
  console.log(name, hex(c0), hex(c1), hex(exported));
}
