#pragma once
// TLS code points the client uses (IANA registries).
#include <cstdint>

namespace tarsel::component::tls::handshake {

namespace version {
inline constexpr uint16_t kTls10 = 0x0301;
inline constexpr uint16_t kTls12 = 0x0303;
inline constexpr uint16_t kTls13 = 0x0304;
}  // namespace version

namespace message {
inline constexpr uint8_t kClientHello = 1;
inline constexpr uint8_t kServerHello = 2;
inline constexpr uint8_t kNewSessionTicket = 4;
inline constexpr uint8_t kEndOfEarlyData = 5;
inline constexpr uint8_t kEncryptedExtensions = 8;
inline constexpr uint8_t kCertificate = 11;
inline constexpr uint8_t kServerKeyExchange = 12;
inline constexpr uint8_t kCertificateRequest = 13;
inline constexpr uint8_t kServerHelloDone = 14;
inline constexpr uint8_t kCertificateVerify = 15;
inline constexpr uint8_t kClientKeyExchange = 16;
inline constexpr uint8_t kFinished = 20;
inline constexpr uint8_t kCertificateStatus = 22;
inline constexpr uint8_t kKeyUpdate = 24;
inline constexpr uint8_t kCompressedCertificate = 25;
inline constexpr uint8_t kMessageHash = 254;
}  // namespace message

namespace extension {
inline constexpr uint16_t kServerName = 0;
inline constexpr uint16_t kStatusRequest = 5;
inline constexpr uint16_t kSupportedGroups = 10;
inline constexpr uint16_t kEcPointFormats = 11;
inline constexpr uint16_t kSignatureAlgorithms = 13;
inline constexpr uint16_t kAlpn = 16;
inline constexpr uint16_t kSignedCertificateTimestamp = 18;
inline constexpr uint16_t kPadding = 21;
inline constexpr uint16_t kEncryptThenMac = 22;
inline constexpr uint16_t kExtendedMasterSecret = 23;
inline constexpr uint16_t kCompressCertificate = 27;
inline constexpr uint16_t kRecordSizeLimit = 28;
inline constexpr uint16_t kDelegatedCredentials = 34;
inline constexpr uint16_t kSessionTicket = 35;
inline constexpr uint16_t kPreSharedKey = 41;
inline constexpr uint16_t kEarlyData = 42;
inline constexpr uint16_t kSupportedVersions = 43;
inline constexpr uint16_t kCookie = 44;
inline constexpr uint16_t kPskKeyExchangeModes = 45;
inline constexpr uint16_t kCertificateAuthorities = 47;
inline constexpr uint16_t kSignatureAlgorithmsCert = 50;
inline constexpr uint16_t kKeyShare = 51;
inline constexpr uint16_t kApplicationSettingsOld = 17513;  // 0x4469
inline constexpr uint16_t kApplicationSettings = 17613;     // 0x44cd
inline constexpr uint16_t kEncryptedClientHello = 0xfe0d;
inline constexpr uint16_t kRenegotiationInfo = 0xff01;
}  // namespace extension

namespace psk_mode {
inline constexpr uint8_t kPskKe = 0;
inline constexpr uint8_t kPskDheKe = 1;
}  // namespace psk_mode

namespace group {
inline constexpr uint16_t kP256 = 23;
inline constexpr uint16_t kP384 = 24;
inline constexpr uint16_t kP521 = 25;
inline constexpr uint16_t kX25519 = 29;
inline constexpr uint16_t kX448 = 30;
inline constexpr uint16_t kFfdhe2048 = 256;
inline constexpr uint16_t kFfdhe3072 = 257;
inline constexpr uint16_t kX25519Kyber768Draft = 0x6399;
inline constexpr uint16_t kX25519MLKEM768 = 0x11ec;
}  // namespace group

namespace suite {
inline constexpr uint16_t kAes128GcmSha256 = 0x1301;
inline constexpr uint16_t kAes256GcmSha384 = 0x1302;
inline constexpr uint16_t kChacha20Poly1305Sha256 = 0x1303;
}  // namespace suite

namespace scheme {
inline constexpr uint16_t kRsaPkcs1Sha1 = 0x0201;
inline constexpr uint16_t kEcdsaSha1 = 0x0203;
inline constexpr uint16_t kRsaPkcs1Sha256 = 0x0401;
inline constexpr uint16_t kEcdsaP256Sha256 = 0x0403;
inline constexpr uint16_t kRsaPkcs1Sha384 = 0x0501;
inline constexpr uint16_t kEcdsaP384Sha384 = 0x0503;
inline constexpr uint16_t kRsaPkcs1Sha512 = 0x0601;
inline constexpr uint16_t kEcdsaP521Sha512 = 0x0603;
inline constexpr uint16_t kRsaPssRsaeSha256 = 0x0804;
inline constexpr uint16_t kRsaPssRsaeSha384 = 0x0805;
inline constexpr uint16_t kRsaPssRsaeSha512 = 0x0806;
inline constexpr uint16_t kEd25519 = 0x0807;
inline constexpr uint16_t kEd448 = 0x0808;
inline constexpr uint16_t kRsaPssPssSha256 = 0x0809;
inline constexpr uint16_t kRsaPssPssSha384 = 0x080a;
inline constexpr uint16_t kRsaPssPssSha512 = 0x080b;
}  // namespace scheme

namespace alert {
inline constexpr uint8_t kCloseNotify = 0;
inline constexpr uint8_t kUnexpectedMessage = 10;
inline constexpr uint8_t kBadRecordMac = 20;
inline constexpr uint8_t kRecordOverflow = 22;
inline constexpr uint8_t kHandshakeFailure = 40;
inline constexpr uint8_t kBadCertificate = 42;
inline constexpr uint8_t kUnsupportedCertificate = 43;
inline constexpr uint8_t kCertificateExpired = 45;
inline constexpr uint8_t kCertificateUnknown = 46;
inline constexpr uint8_t kIllegalParameter = 47;
inline constexpr uint8_t kUnknownCa = 48;
inline constexpr uint8_t kDecodeError = 50;
inline constexpr uint8_t kDecryptError = 51;
inline constexpr uint8_t kProtocolVersion = 70;
inline constexpr uint8_t kInternalError = 80;
inline constexpr uint8_t kMissingExtension = 109;
inline constexpr uint8_t kUnsupportedExtension = 110;
inline constexpr uint8_t kNoApplicationProtocol = 120;
inline constexpr uint8_t kEchRequired = 121;
}  // namespace alert

// The server random of a HelloRetryRequest: SHA-256 of "HelloRetryRequest".
inline constexpr uint8_t kHelloRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// True for the reserved GREASE values 0x0A0A, 0x1A1A, ... 0xFAFA.
inline constexpr bool IsGrease(uint16_t v) {
  return (v & 0x0f0f) == 0x0a0a && (v >> 8) == (v & 0xff);
}

}  // namespace tarsel::component::tls::handshake
