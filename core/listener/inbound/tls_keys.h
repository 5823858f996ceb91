#pragma once
// The TLS keys that the option records of several kinds carry under one set of names
// ("certificate", "private-key", "client-auth-type", "client-auth-cert", "ech-key"): copied
// into the server's settings record unchanged, and written into the record's JSON text in this
// order.
#include "listener/inbound/base.h"

namespace tarsel::listener::inbound {

template <class Option, class Settings>
void CopyTlsKeys(const Option& from, Settings& to) {
  to.Certificate = from.Certificate;
  to.PrivateKey = from.PrivateKey;
  to.ClientAuthType = from.ClientAuthType;
  to.ClientAuthCert = from.ClientAuthCert;
  to.EchKey = from.EchKey;
}

template <class Option>
void TlsKeysToJson(const Option& o, Json& j) {
  j["Certificate"] = o.Certificate;
  j["PrivateKey"] = o.PrivateKey;
  j["ClientAuthType"] = o.ClientAuthType;
  j["ClientAuthCert"] = o.ClientAuthCert;
  j["EchKey"] = o.EchKey;
}

}  // namespace tarsel::listener::inbound
