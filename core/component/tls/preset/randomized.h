#pragma once
// The randomized ClientHello: a layout drawn from a seed, so one seed always gives the same
// layout. Each weight is the probability of one choice.
#include <cstdint>

#include "component/tls/handshake/hello_layout.h"

namespace tarsel::component::tls::preset {

struct RandomizedWeights {
  double offer_tls13 = 0.4;        // TLS 1.3 as the highest version (else TLS 1.2 only)
  double p256_first_share = 0.25;  // the first key share on P-256 (else X25519)
  double second_share = 0.5;       // a second key share on the other curve
  double grease = 0.5;
  double drop_some_suites = 0.4;
  double p521 = 0.46;
  double ecdsa_sha1 = 0.63;
  double alpn = 0.5;
  double extended_master_secret = 0.8;
  double renegotiation_info = 0.44;
  double session_ticket = 0.5;
  double status_request = 0.5;
  double signed_certificate_timestamp = 0.5;
  double padding = 0.5;
  double compress_certificate = 0.3;
};

handshake::HelloLayout RandomizedLayout(uint64_t seed, const RandomizedWeights& weights);

}  // namespace tarsel::component::tls::preset
