#pragma once
// What every entry of the "listeners" section shares: the common keys (BaseOption), the
// common part of each typed listener (Base), the comparison of option records by their JSON
// text, and the choice of the user store from a "users" list.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "adapter/inbound/addition.h"
#include "common/structure/decoder.h"
#include "common/utils/ranges.h"
#include "component/listen/listen_config.h"
#include "constant/tunnel.h"
#include "listener/auth/authenticator.h"

namespace tarsel::listener::inbound {

using Additions = std::vector<adapter::inbound::Addition>;
using TunnelPtr = std::shared_ptr<constant::Tunnel>;
using Json = nlohmann::ordered_json;

// The executor the typed listeners start their sockets on (the engine's io_context); set
// once at start, before the first Listen.
void SetExecutor(common::net::conn::Executor ex);
common::net::conn::Executor GetExecutor();

struct BaseOption {
  std::string NameStr;       // "name", required
  std::string Listen;        // "listen": an IP literal
  std::string Port;          // "port": port ranges, "7890-7892,7895"
  std::string SpecialRules;  // "rule"
  std::string SpecialProxy;  // "proxy"
  int RoutingMark = 0;       // "routing-mark"

  static const common::structure::FieldTable& StructureFields();
  std::string Name() const { return NameStr; }
  // Inbound name, special rules, special proxy, in this order.
  Additions GetAdditions() const;
  component::listen::ListenConfig GetListenConfig() const;
};
void to_json(Json& j, const BaseOption& o);

struct AuthUser {
  std::string Username;
  std::string Password;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const AuthUser& u);
// Left out (no value) and empty are different choices.
using AuthUsers = std::optional<std::vector<AuthUser>>;

// Left out: the engine-wide store of the "authentication" users. Empty: no authentication.
// Otherwise a store of these users (a later password of a repeated name wins).
auth::AuthStorePtr GetAuthStore(const AuthUsers& users);

class Base {
 public:
  // Writes `default_listen` into an empty "listen" of the record first, so that the record
  // compares equal to one that names it. Fails on a "listen" that is not an IP literal and on
  // bad port ranges.
  static Result<Base> NewBase(BaseOption& option, const std::string& default_listen = "0.0.0.0");

  std::string Name() const { return option_.NameStr; }
  // One "host:port" per port, joined by ","; port 0 when the entry names none.
  std::string RawAddress() const;
  std::vector<std::string> Addresses() const;
  Additions GetAdditions() const { return option_.GetAdditions(); }
  component::listen::ListenConfig GetListenConfig() const { return option_.GetListenConfig(); }

 private:
  BaseOption option_;
  boost::asio::ip::address listen_;
  common::utils::IntRanges<uint16_t> ports_;
};

// An option record as the InboundConfig of its listener: equal when the JSON texts are.
class OptionConfig final : public constant::InboundConfig {
 public:
  OptionConfig(std::string name, std::string text)
      : name_(std::move(name)), text_(std::move(text)) {}
  bool Equal(const constant::InboundConfig& other) const override;
  std::string Name() const override { return name_; }
  const std::string& Text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

template <class Option>
std::shared_ptr<OptionConfig> MakeOptionConfig(const Option& option) {
  Json j = option;
  return std::make_shared<OptionConfig>(option.Base.Name(), j.dump());
}

// The listener of the entry `option`: its common keys are checked first (an empty "listen"
// becomes `default_listen`), then `make(base, config)` builds it with the option's comparison
// record.
template <class Option, class Make>
Result<std::shared_ptr<constant::InboundListener>> NewEntry(
    Option& option, Make make, const std::string& default_listen = "0.0.0.0") {
  auto base = Base::NewBase(option.Base, default_listen);
  if (!base) return base.error();
  std::shared_ptr<OptionConfig> config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(make(std::move(*base), std::move(config)));
}

// Decodes a "listeners" entry into a record: key tag "inbound", weak typing, "_" read as "-".
template <class Option>
Error DecodeOption(const common::structure::Value& entry, Option& option) {
  common::structure::DecoderOptions options;
  options.TagKey = "inbound";
  options.LooseTypes = true;
  options.KeyNormalizer = common::structure::UnderscoreToHyphen;
  return common::structure::Decoder(options).Decode(entry, &option);
}

// The accessors every typed listener has alike: the name and addresses of its Base and its
// option record as Config. Each kind adds Listen, Close and Address.
class TypedListener : public constant::InboundListener {
 public:
  std::shared_ptr<constant::InboundConfig> Config() const override { return config_; }
  std::string Name() const override { return base_.Name(); }
  std::string RawAddress() const override { return base_.RawAddress(); }

 protected:
  TypedListener(inbound::Base base, std::shared_ptr<OptionConfig> config)
      : base_(std::move(base)), config_(std::move(config)) {}
  const inbound::Base& base() const { return base_; }

 private:
  inbound::Base base_;
  std::shared_ptr<OptionConfig> config_;
};

// Closes each of `listeners`; a failure is added to `errs` as
// "close <network> listener <bound address> err: <cause>".
template <class Listener>
void CloseEach(const std::vector<std::shared_ptr<Listener>>& listeners, const char* network,
               std::vector<Error>& errs) {
  for (const auto& l : listeners) {
    if (Error err = l->Close())
      errs.push_back(Errorf("close %s listener %s err: %w", network, l->Address(), err));
  }
}

}  // namespace tarsel::listener::inbound
