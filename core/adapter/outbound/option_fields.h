#pragma once
// Field-table chunks that many entry kinds share: the keys every entry begins with, those of
// every server entry and the certificate keys of a TLS client. A kind's table joins them with its
// own keys, in the order the keys are read and written.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "adapter/outbound/basic_option.h"
#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

// The keys every entry begins with: all an entry without a server (direct, dns, reject) has.
struct NamedEntryOption {
  BasicOption Basic;
  std::string Name;

  static const common::structure::FieldTable& StructureFields();
};

// The keys every server entry begins with, inherited by the entries' option structs (their
// tables list them with ServerEntryFields).
struct ServerEntryOption : NamedEntryOption {
  std::string Server;
  int Port = 0;
};

// The certificate keys of a TLS client, inherited by the option structs that read them (their
// tables list them with CertificateFields).
struct CertificateOption {
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  std::string Fingerprint;
  std::string Certificate;
  std::string PrivateKey;
};

// Copies the certificate keys into a transport's option `to`, whose members bear the same names.
template <class TransportOption>
void CopyCertificateKeys(const CertificateOption& from, TransportOption& to) {
  to.SkipCertVerify = from.SkipCertVerify;
  to.NameCertVerify = from.NameCertVerify;
  to.Fingerprint = from.Fingerprint;
  to.Certificate = from.Certificate;
  to.PrivateKey = from.PrivateKey;
}

// A field of a member that `O` inherits from `Base`, read and written through `O`.
template <class O, class M, class Base>
common::structure::FieldInfo InheritedField(std::string name, M Base::*member, std::string tags) {
  return common::structure::Field<O, M>(std::move(name), member, std::move(tags));
}

// The chunks one after another, in the order given.
common::structure::FieldTable JoinFields(
    std::initializer_list<common::structure::FieldTable> chunks);

// "BasicOption" squashed in, then "name".
template <class O>
common::structure::FieldTable NamedEntryFields() {
  return {
      InheritedField<O>("BasicOption", &O::Basic, R"(proxy:",squash")"),
      InheritedField<O>("Name", &O::Name, R"(proxy:"name")"),
  };
}

// NamedEntryFields, then "server" and "port"; `port_tag` is the port's key with its options.
template <class O>
common::structure::FieldTable ServerEntryFields(std::string_view port_tag = "port") {
  return JoinFields({
      NamedEntryFields<O>(),
      {
          InheritedField<O>("Server", &O::Server, R"(proxy:"server")"),
          InheritedField<O>("Port", &O::Port, "proxy:\"" + std::string(port_tag) + "\""),
      },
  });
}

// "skip-cert-verify", "name-cert-verify", "fingerprint", "certificate" and "private-key" under
// the tag name `tag` ("proxy" for entries, "obfs" for plug-in options).
template <class O>
common::structure::FieldTable CertificateFields(std::string_view tag = "proxy") {
  const std::string t(tag);
  return {
      InheritedField<O>("SkipCertVerify", &O::SkipCertVerify,
                        t + R"(:"skip-cert-verify,omitempty")"),
      InheritedField<O>("NameCertVerify", &O::NameCertVerify,
                        t + R"(:"name-cert-verify,omitempty")"),
      InheritedField<O>("Fingerprint", &O::Fingerprint, t + R"(:"fingerprint,omitempty")"),
      InheritedField<O>("Certificate", &O::Certificate, t + R"(:"certificate,omitempty")"),
      InheritedField<O>("PrivateKey", &O::PrivateKey, t + R"(:"private-key,omitempty")"),
  };
}

}  // namespace tarsel::adapter::outbound
