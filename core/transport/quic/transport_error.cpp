/*
 * Defines the shared codec errors and maps them to the numeric codes a peer is told.
 */
#include "transport/quic/transport_error.h"

namespace tarsel::transport::quic {

const Error ErrFrameEncoding = Error::New("QUIC frame encoding error");
const Error ErrTransportParameter = Error::New("QUIC transport parameter error");
const Error ErrProtocolViolation = Error::New("QUIC protocol violation");
const Error ErrVersionNegotiation = Error::New("QUIC version negotiation error");

// ErrProtocolViolation needs no test of its own, as it shares the final return with errors this
// function does not know.
TransportErrorCode CodeOf(const Error& err) {
  if (err == ErrFrameEncoding) return TransportErrorCode::kFrameEncodingError;
  if (err == ErrTransportParameter) return TransportErrorCode::kTransportParameterError;
  if (err == ErrVersionNegotiation) return TransportErrorCode::kVersionNegotiationError;
  return TransportErrorCode::kProtocolViolation;
}

}  // namespace tarsel::transport::quic
