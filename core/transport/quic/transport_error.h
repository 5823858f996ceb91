#pragma once
// The transport error codes a peer is told in CONNECTION_CLOSE, and the Errors the codecs
// return for them.
#include <cstdint>

#include "common/errors/errors.h"

namespace tarsel::transport::quic {

enum class TransportErrorCode : uint64_t {
  kNoError = 0x00,
  kInternalError = 0x01,
  kConnectionRefused = 0x02,
  kFlowControlError = 0x03,
  kStreamLimitError = 0x04,
  kStreamStateError = 0x05,
  kFinalSizeError = 0x06,
  kFrameEncodingError = 0x07,
  kTransportParameterError = 0x08,
  kConnectionIdLimitError = 0x09,
  kProtocolViolation = 0x0a,
  kInvalidToken = 0x0b,
  kApplicationError = 0x0c,
  kCryptoBufferExceeded = 0x0d,
  kKeyUpdateError = 0x0e,
  kAeadLimitReached = 0x0f,
  kNoViablePath = 0x10,
  kVersionNegotiationError = 0x11,
};

extern const Error ErrFrameEncoding;       // "QUIC frame encoding error"
extern const Error ErrTransportParameter;  // "QUIC transport parameter error"
extern const Error ErrProtocolViolation;   // "QUIC protocol violation"
extern const Error ErrVersionNegotiation;  // "QUIC version negotiation error"

// The code for a codec error; kProtocolViolation for any other.
TransportErrorCode CodeOf(const Error& err);

}  // namespace tarsel::transport::quic
