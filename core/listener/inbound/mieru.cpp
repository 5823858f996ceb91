#include "listener/inbound/mieru.h"

#include "listener/inbound/entry_fields.h"
#include "transport/mieru/traffic_pattern.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& MieruOption::StructureFields() {
  using structure::Field;
  using O = MieruOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      EntryField<O>("Transport", &O::Transport, R"(inbound:"transport")"),
      EntryField<O>("Users", &O::Users, R"(inbound:"users")"),
      EntryField<O>("TrafficPattern", &O::TrafficPattern, R"(inbound:"traffic-pattern,omitempty")"),
      EntryField<O>("UserHintIsMandatory", &O::UserHintIsMandatory,
                    R"(inbound:"user-hint-is-mandatory,omitempty")")};
  return t;
}

void to_json(Json& j, const MieruOption& o) {
  j = o.Base;
  j["Transport"] = o.Transport;
  Json users = Json::object();
  for (const auto& [name, password] : o.Users)
    users[name] = password;
  j["Users"] = users;
  j["TrafficPattern"] = o.TrafficPattern;
  j["UserHintIsMandatory"] = o.UserHintIsMandatory;
}

namespace {

Error ValidateMieruOption(const MieruOption& o) {
  if (o.Transport != "TCP" && o.Transport != "UDP")
    return Error::New("transport must be TCP or UDP");
  if (o.Users.empty()) return Error::New("users is empty");
  for (const auto& [name, password] : o.Users) {
    if (name.empty()) return Error::New("username is empty");
    if (password.empty()) return Error::New("password is empty");
  }
  if (!o.TrafficPattern.empty()) {
    auto pattern = transport::mieru::DecodeTrafficPattern(o.TrafficPattern);
    if (!pattern)
      return Errorf("failed to decode traffic pattern %q: %w", o.TrafficPattern, pattern.error());
    if (Error err = transport::mieru::ValidateTrafficPattern(*pattern))
      return Errorf("invalid traffic pattern %q: %w", o.TrafficPattern, err);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<constant::InboundListener>> NewMieru(MieruOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  if (Error err = ValidateMieruOption(option))
    return Errorf("failed to build mieru server config: %w",
                  Errorf("failed to validate mieru option: %w", err));
  if (option.Base.Port.empty())
    return Errorf("failed to build mieru server config: %w", Error::New("port is not set"));
  mieru::ListenerSettings settings;
  settings.Listen = base->RawAddress();
  settings.Transport = option.Transport;
  for (const auto& [name, password] : option.Users)
    settings.Server.users.push_back({name, password});
  if (!option.TrafficPattern.empty())
    settings.Server.traffic_pattern =
        *transport::mieru::DecodeTrafficPattern(option.TrafficPattern);
  settings.Server.user_hint_is_mandatory = option.UserHintIsMandatory;
  return std::shared_ptr<constant::InboundListener>(
      std::make_shared<Mieru>(std::move(*base), std::move(settings), MakeOptionConfig(option),
                              "Mieru[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound
