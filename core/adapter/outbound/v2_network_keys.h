#pragma once
// The "network" camouflage keys VMess and VLESS entries both read: "http-opts", "h2-opts",
// "grpc-opts" and "ws-opts".
#include "adapter/outbound/grpc_options.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/trojan.h"
#include "adapter/outbound/v2_network_options.h"

namespace tarsel::adapter::outbound {

// Inherited by the option structs (their tables list the keys with V2NetworkFields).
struct V2NetworkOption {
  HTTPOptions HTTPOpts;
  HTTP2Options HTTP2Opts;
  GrpcOptions GrpcOpts;
  WSOptions WSOpts;
};

// The keys in the order above.
template <class O>
common::structure::FieldTable V2NetworkFields() {
  return {
      InheritedField<O>("HTTPOpts", &O::HTTPOpts, R"(proxy:"http-opts,omitempty")"),
      InheritedField<O>("HTTP2Opts", &O::HTTP2Opts, R"(proxy:"h2-opts,omitempty")"),
      InheritedField<O>("GrpcOpts", &O::GrpcOpts, R"(proxy:"grpc-opts,omitempty")"),
      InheritedField<O>("WSOpts", &O::WSOpts, R"(proxy:"ws-opts,omitempty")"),
  };
}

}  // namespace tarsel::adapter::outbound
