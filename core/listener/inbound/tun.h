#pragma once
// The "tun" entries of the "listeners" section: one TUN inbound per entry, started with the
// entry's name, rule and proxy as the additions of its connections.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listener/config/tun.h"
#include "listener/inbound/base.h"

namespace tarsel::listener::tun {
class Listener;
}

namespace tarsel::listener::inbound {

// Entry values with a text form, read and written as that text.
struct TunPrefixOption {
  static constexpr std::string_view kTypeName = "netip.Prefix";
  config::TunPrefix value;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return value.String(); }
};
struct TunAddressOption {
  static constexpr std::string_view kTypeName = "netip.Addr";
  boost::asio::ip::address value;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return value.to_string(); }
};
struct TunStackOption {
  static constexpr std::string_view kTypeName = "C.TUNStack";
  constant::TUNStack value = constant::TUNStack::gVisor;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return constant::String(value); }
};

// Every key of the general "tun" section but "enable", under the same names (the fields of
// TunRecord); the keys are listed in listener/config/tun_fields.h.
struct TunOption : config::TunRecord<TunPrefixOption, TunAddressOption, TunStackOption> {
  // An entry hijacks DNS on every address unless it says otherwise.
  TunOption() { DNSHijack = {"0.0.0.0:53"}; }

  BaseOption Base;

  static const common::structure::FieldTable& StructureFields();
  // The settings record of the TUN inbound, `Enable` on.
  config::Tun Settings() const;
};
// The entry as written under its keys: records that differ anywhere have different texts.
void to_json(Json& j, const TunOption& o);

class Tun final : public TypedListener {
 public:
  Tun(inbound::Base base, TunOption option, std::shared_ptr<OptionConfig> config);
  ~Tun() override;
  // The TUN inbound's address text; empty while it does not run.
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  TunOption option_;
  std::unique_ptr<tun::Listener> listener_;
};

Result<std::shared_ptr<constant::InboundListener>> NewTun(TunOption option);

}  // namespace tarsel::listener::inbound
