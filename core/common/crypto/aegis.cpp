// AEGIS-128L and AEGIS-256, written from the CFRG draft (libsodium 1.0.18 predates them). The
// state update is the costly part: it runs on the CPU's AES round instruction where present,
// otherwise on a table-driven round.
#include "common/crypto/aegis.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crypto/errors.h"
#include "common/crypto/one_pass_aead.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Set only for x86-64 with a GCC-compatible compiler. HardwareRounds and each use of it sit under
// this macro, so other builds contain the portable round alone.
#define AEGIS_HAS_AESNI 1
// Lets single functions use AES instructions without building the whole file for them. Such a
// function must run only after a CPU check, since the instruction faults on a CPU that lacks it.
#define AEGIS_AESNI_TARGET __attribute__((target("aes,sse2")))
#endif

namespace tarsel::common::crypto {
namespace aegis {

// One 16-byte AES state in memory order: byte r of column c is b[4 * c + r].
struct Block {
  uint8_t b[16];
};

Block Xor(const Block& x, const Block& y) {
  Block r;
  for (int i = 0; i < 16; ++i)
    r.b[i] = x.b[i] ^ y.b[i];
  return r;
}

// The AND of two state words is the non-linear part of the key stream; the rest of it is XOR.
Block And(const Block& x, const Block& y) {
  Block r;
  for (int i = 0; i < 16; ++i)
    r.b[i] = x.b[i] & y.b[i];
  return r;
}

// Copies the bytes, so p needs no alignment but must have 16 readable bytes.
Block Load(const uint8_t* p) {
  Block r;
  std::memcpy(r.b, p, 16);
  return r;
}

// The Fibonacci sequence modulo 256, the draft's constants.
constexpr Block kC0 = {{0x00, 0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0d, 0x15, 0x22, 0x37, 0x59,
                        0x90, 0xe9, 0x79, 0x62}};
// Continues the sequence from kC0: its last two bytes give 0x79 + 0x62 = 0xdb, and then 0x62 +
// 0xdb = 0x13d, kept as 0x3d.
constexpr Block kC1 = {{0xdb, 0x3d, 0x18, 0x55, 0x6d, 0xc2, 0x2f, 0xf1, 0x20, 0x11, 0x31, 0x42,
                        0x73, 0xb5, 0x28, 0xdd}};

// The AES S-box. The AES instruction has the same table built in, so changing an entry would make
// the two round implementations disagree.
constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Doubles x in the AES field. -(x >> 7) is all ones when the top bit is set and zero otherwise, so
// the reduction by 0x1b needs no branch: 0x80 shifts to 0x100, XOR 0x1b gives 0x11b, and the cast
// leaves 0x1b.
uint8_t Xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ (0x1b & -(x >> 7)));
}

// Matches what _mm_aesenc_si128 computes, round key added last, so either round can stand in for
// the other. In the row shift, byte 13 (column 3, row 1) comes from column (3 + 1) % 4 = 0, that
// is, input byte 1.
Block PortableRound(const Block& in, const Block& rk) {
  Block t, out;
  // SubBytes and ShiftRows: byte r of column c comes from column c + r.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      t.b[4 * c + r] = kSbox[in.b[4 * ((c + r) % 4) + r]];
  for (int c = 0; c < 4; ++c) {
    const uint8_t* a = t.b + 4 * c;
    // MixColumns with one doubling per byte: a[r] ^ all leaves the other three bytes, and the
    // doubled a[r] ^ a[r + 1] turns that into 2a[r] + 3a[r + 1] + a[r + 2] + a[r + 3].
    const uint8_t all = a[0] ^ a[1] ^ a[2] ^ a[3];
    for (int r = 0; r < 4; ++r)
      out.b[4 * c + r] = a[r] ^ all ^ Xtime(a[r] ^ a[(r + 1) % 4]) ^ rk.b[4 * c + r];
  }
  return out;
}

// The state updates of both variants, each new word from the old ones:
//   128L: S0 = R(S7, S0 ^ M0), S4 = R(S3, S4 ^ M1), Si = R(Si-1, Si) otherwise;
//   256:  S0 = R(S5, S0 ^ M),  Si = R(Si-1, Si) otherwise.
struct PortableRounds {
  static void Update128L(Block s[8], const Block& m0, const Block& m1) {
    // The new words are built aside because each one needs its predecessor's old value; writing
    // into s directly would feed the new s[0] into s[1].
    Block n[8];
    n[0] = PortableRound(s[7], Xor(s[0], m0));
    for (int i = 1; i < 8; ++i)
      n[i] = PortableRound(s[i - 1], i == 4 ? Xor(s[4], m1) : s[i]);
    std::memcpy(s, n, sizeof n);
  }
  static void Update256(Block s[6], const Block& m) {
    Block n[6];
    n[0] = PortableRound(s[5], Xor(s[0], m));
    for (int i = 1; i < 6; ++i)
      n[i] = PortableRound(s[i - 1], s[i]);
    std::memcpy(s, n, sizeof n);
  }
};

#ifdef AEGIS_HAS_AESNI
// The same updates as PortableRounds, with the same signatures, so the State templates take either
// one. Reached only through Aegis::Pass when hardware_ is set.
struct HardwareRounds {
  AEGIS_AESNI_TARGET static void Update128L(Block s[8], const Block& m0, const Block& m1) {
    // The whole old state is loaded before the first store, so the stores to s below cannot
    // disturb words still to be read. The unaligned loads are needed because Block guarantees only
    // byte alignment.
    __m128i o[8];
    for (int i = 0; i < 8; ++i)
      o[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[i].b));
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m0.b));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m1.b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s[0].b),
                     _mm_aesenc_si128(o[7], _mm_xor_si128(o[0], x0)));
    for (int i = 1; i < 8; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s[i].b),
                       _mm_aesenc_si128(o[i - 1], i == 4 ? _mm_xor_si128(o[4], x1) : o[i]));
  }
  AEGIS_AESNI_TARGET static void Update256(Block s[6], const Block& m) {
    __m128i o[6];
    for (int i = 0; i < 6; ++i)
      o[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[i].b));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s[0].b),
                     _mm_aesenc_si128(o[5], _mm_xor_si128(o[0], x)));
    for (int i = 1; i < 6; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s[i].b), _mm_aesenc_si128(o[i - 1], o[i]));
  }
};
#endif

// Writes the lowest byte first whatever the CPU's byte order: 0x0102 becomes 02 01 followed by six
// zero bytes.
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One sealing or opening pass. 128L works on 32-byte units (two words), 256 on 16-byte ones.
// The block of the associated data's and the text's bit lengths (little-endian) that the tag's
// rounds absorb.
Block LengthsBlock(uint64_t aad_bits, uint64_t text_bits) {
  uint8_t lengths[16];
  PutLe64(lengths, aad_bits);
  PutLe64(lengths + 8, text_bits);
  return Load(lengths);
}

// The tag of the final state `s`: a 16-byte tag is the XOR of its first `short_blocks` blocks,
// a 32-byte one the XOR of each half of the state.
template <size_t N>
void WriteTag(const Block (&s)[N], size_t short_blocks, uint8_t* tag, size_t tag_size) {
  // Callers pass 16 or 32; anything but 16 takes the 32-byte path below. For 16 bytes, AEGIS-128L
  // folds s[0] to s[6] and leaves out s[7], while AEGIS-256 folds all six words.
  if (tag_size == 16) {
    Block a = s[0];
    for (size_t i = 1; i < short_blocks; ++i)
      a = Xor(a, s[i]);
    std::memcpy(tag, a.b, 16);
    return;
  }
  Block a = s[0];
  // The second half starts at N / 2: words 0-3 and 4-7 for the eight-word state, 0-2 and 3-5 for
  // the six-word one.
  Block b = s[N / 2];
  for (size_t i = 1; i < N / 2; ++i) {
    a = Xor(a, s[i]);
    b = Xor(b, s[N / 2 + i]);
  }
  std::memcpy(tag, a.b, 16);
  std::memcpy(tag + 16, b.b, 16);
}

// The state of one AEGIS-128L message. Calls must come in order: construct, absorb the associated
// data, then KeyStream and Absorb for each text unit, and Tag once at the end.
template <class Rounds>
class State128L {
 public:
  static constexpr size_t kKey = 16, kNonce = 16, kRate = 32;

  State128L(const uint8_t* key, const uint8_t* nonce) {
    const Block k = Load(key), n = Load(nonce);
    s_[0] = Xor(k, n);
    s_[1] = kC1;
    s_[2] = kC0;
    s_[3] = kC1;
    s_[4] = Xor(k, n);
    s_[5] = Xor(k, kC0);
    s_[6] = Xor(k, kC1);
    s_[7] = Xor(k, kC0);
    // Ten updates mix the nonce and key through all eight words before any data is absorbed. The
    // nonce goes in as the first message word and the key as the second; swapping them changes
    // every output.
    for (int i = 0; i < 10; ++i)
      Rounds::Update128L(s_, n, k);
  }
  ~State128L() { sodium_memzero(s_, sizeof s_); }

  void Absorb(const uint8_t* unit) { Rounds::Update128L(s_, Load(unit), Load(unit + 16)); }
  // Reads the state without advancing it, so the same 32 bytes come back until Absorb is called.
  void KeyStream(uint8_t* z) const {
    const Block z0 = Xor(Xor(s_[6], s_[1]), And(s_[2], s_[3]));
    const Block z1 = Xor(Xor(s_[2], s_[5]), And(s_[6], s_[7]));
    std::memcpy(z, z0.b, 16);
    std::memcpy(z + 16, z1.b, 16);
  }
  // Ends the message: the seven updates change the state, so it can no longer continue the key
  // stream.
  void Tag(uint64_t aad_bits, uint64_t text_bits, uint8_t* tag, size_t tag_size) {
    // Taken once from s_[2] before the rounds; the rounds all absorb this same block although
    // s_[2] itself changes.
    const Block t = Xor(s_[2], LengthsBlock(aad_bits, text_bits));
    for (int i = 0; i < 7; ++i)
      Rounds::Update128L(s_, t, t);
    WriteTag(s_, 7, tag, tag_size);
  }

 private:
  Block s_[8];
};

// The AEGIS-256 counterpart of State128L, with the same call order, six words and one 16-byte
// block per update.
template <class Rounds>
class State256 {
 public:
  static constexpr size_t kKey = 32, kNonce = 32, kRate = 16;

  State256(const uint8_t* key, const uint8_t* nonce) {
    const Block k0 = Load(key), k1 = Load(key + 16);
    const Block n0 = Load(nonce), n1 = Load(nonce + 16);
    s_[0] = Xor(k0, n0);
    s_[1] = Xor(k1, n1);
    s_[2] = kC1;
    s_[3] = kC0;
    s_[4] = Xor(k0, kC0);
    s_[5] = Xor(k1, kC1);
    const Block kn0 = Xor(k0, n0), kn1 = Xor(k1, n1);
    // Four passes over both key halves and both key-XOR-nonce halves make 16 updates. kn0 and kn1
    // are kept apart because s_[0] and s_[1] change from the first update on.
    for (int i = 0; i < 4; ++i) {
      Rounds::Update256(s_, k0);
      Rounds::Update256(s_, k1);
      Rounds::Update256(s_, kn0);
      Rounds::Update256(s_, kn1);
    }
  }
  ~State256() { sodium_memzero(s_, sizeof s_); }

  void Absorb(const uint8_t* unit) { Rounds::Update256(s_, Load(unit)); }
  void KeyStream(uint8_t* z) const {
    const Block k = Xor(Xor(Xor(s_[1], s_[4]), s_[5]), And(s_[2], s_[3]));
    std::memcpy(z, k.b, 16);
  }
  void Tag(uint64_t aad_bits, uint64_t text_bits, uint8_t* tag, size_t tag_size) {
    const Block t = Xor(s_[3], LengthsBlock(aad_bits, text_bits));
    for (int i = 0; i < 7; ++i)
      Rounds::Update256(s_, t);
    WriteTag(s_, 6, tag, tag_size);
  }

 private:
  Block s_[6];
};

// Seals (decrypt false) or opens text into out and computes the tag. The state absorbs the
// plaintext, so opening feeds back what it has just decrypted; a partial last unit is zero-padded,
// as the draft's padded encryption and truncation amount to.
template <class State>
void Run(const uint8_t* key, const uint8_t* nonce, std::span<const uint8_t> aad, const uint8_t* in,
         uint8_t* out, size_t len, bool decrypt, uint8_t* tag, size_t tag_size) {
  // key and nonce must hold State::kKey and State::kNonce bytes; the state reads that many. The
  // tag is only computed here, and comparing it on opening is the caller's part.
  constexpr size_t kRate = State::kRate;
  State st(key, nonce);
  uint8_t unit[kRate], z[kRate];
  size_t i = 0;
  for (; i + kRate <= aad.size(); i += kRate)
    st.Absorb(aad.data() + i);
  // With a 32-byte unit, 40 bytes of associated data make one whole unit and one of 8 bytes plus
  // 24 zeros. The padding is not ambiguous, because the true length goes into the tag.
  if (i < aad.size()) {
    std::memset(unit, 0, kRate);
    std::memcpy(unit, aad.data() + i, aad.size() - i);
    st.Absorb(unit);
  }
  for (i = 0; i < len; i += kRate) {
    // 100 bytes at a 32-byte rate give units of 32, 32, 32 and 4. Empty text skips the loop and
    // still gets a tag.
    const size_t n = std::min(kRate, len - i);
    std::memset(unit, 0, kRate);
    // The input is copied out before out is written, which lets out and in be the same buffer.
    std::memcpy(unit, in + i, n);
    // The key stream must be taken before this unit is absorbed, since an opener cannot know the
    // plaintext yet.
    st.KeyStream(z);
    if (decrypt) {
      // Only n bytes are XORed, so the padding stays zero as it was when sealing; XORing the whole
      // unit would absorb key stream there and change the tag.
      for (size_t j = 0; j < n; ++j)
        unit[j] ^= z[j];
      std::memcpy(out + i, unit, n);
    } else {
      for (size_t j = 0; j < n; ++j)
        out[i + j] = unit[j] ^ z[j];
    }
    st.Absorb(unit);
  }
  // These hold plaintext and key stream; sodium_memzero is not removed by the optimiser as a plain
  // memset could be.
  sodium_memzero(unit, sizeof unit);
  sodium_memzero(z, sizeof z);
  st.Tag(uint64_t{aad.size()} * 8, uint64_t{len} * 8, tag, tag_size);
}

// Holds just the key and the settings. Each Pass builds a fresh State from key and nonce, so no
// cipher state carries over between messages.
template <template <class> class State>
class Aegis final : public OnePassAead<Aegis<State>> {
 public:
  Aegis(std::span<const uint8_t> key, size_t tag_size, bool hardware)
      : key_(key.begin(), key.end()), tag_size_(tag_size), hardware_(hardware) {}
  ~Aegis() override { sodium_memzero(key_.data(), key_.size()); }

  // The nonce length belongs to the variant, not to the round implementation, so asking the
  // portable one is right for both.
  size_t NonceSize() const override { return State<PortableRounds>::kNonce; }
  size_t Overhead() const override { return tag_size_; }

 private:
  // Gives the base class access to the private Pass.
  friend class OnePassAead<Aegis>;

  void Pass(std::span<const uint8_t> nonce, std::span<const uint8_t> aad, const uint8_t* in,
            uint8_t* out, size_t len, bool decrypt, uint8_t* tag) const {
#ifdef AEGIS_HAS_AESNI
    if (hardware_) {
      Run<State<HardwareRounds>>(key_.data(), nonce.data(), aad, in, out, len, decrypt, tag,
                                 tag_size_);
      return;
    }
#endif
    Run<State<PortableRounds>>(key_.data(), nonce.data(), aad, in, out, len, decrypt, tag,
                               tag_size_);
  }

  std::vector<uint8_t> key_;
  size_t tag_size_;
  bool hardware_;
};

}  // namespace aegis

bool AegisHardwareSupported() {
#ifdef AEGIS_HAS_AESNI
  // The CPU is asked once, on the first call, and the answer is kept.
  static const bool supported = __builtin_cpu_supports("aes");
  return supported;
#else
  return false;
#endif
}

Result<AeadPtr> NewAegis(AegisVariant variant, std::span<const uint8_t> key, size_t tag_size,
                         bool hardware) {
  const size_t need = variant == AegisVariant::k128L ? 16 : 32;
  if (key.size() != need) return KeySizeError(need);
  if (tag_size != 16 && tag_size != 32) return Errorf("aegis: invalid tag size %d", tag_size);
  // A request for hardware is only a preference: without CPU support it quietly becomes the
  // portable round. This is also what keeps HardwareRounds from running on a CPU without the
  // instruction.
  hardware = hardware && AegisHardwareSupported();
  if (variant == AegisVariant::k128L)
    return AeadPtr(std::make_unique<aegis::Aegis<aegis::State128L>>(key, tag_size, hardware));
  return AeadPtr(std::make_unique<aegis::Aegis<aegis::State256>>(key, tag_size, hardware));
}

Result<AeadPtr> NewAegis128L(std::span<const uint8_t> key) {
  return NewAegis(AegisVariant::k128L, key, 16, true);
}

Result<AeadPtr> NewAegis256(std::span<const uint8_t> key) {
  return NewAegis(AegisVariant::k256, key, 16, true);
}

void AesRoundPortable(const uint8_t in[16], const uint8_t round_key[16], uint8_t out[16]) {
  // The result is complete before out is written, so out may be the same array as in or round_key.
  const aegis::Block r = aegis::PortableRound(aegis::Load(in), aegis::Load(round_key));
  std::memcpy(out, r.b, 16);
}

}  // namespace tarsel::common::crypto
