#include "listener/inbound/tun.h"

#include <charconv>

#include <boost/asio/strand.hpp>

#include "common/structure/encoder.h"
#include "listener/config/tun_fields.h"
#include "listener/tun/listener.h"
#include "log/log.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

Error TunPrefixOption::UnmarshalText(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return Errorf("netip.ParsePrefix(\"%s\"): no '/'", std::string(text));
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return Errorf("netip.ParsePrefix(\"%s\"): bad address", std::string(text));
  const std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  const auto [end, err] =
      std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  const int max_bits = addr.is_v4() ? 32 : 128;
  if (err != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty() ||
      bits < 0 || bits > max_bits)
    return Errorf("netip.ParsePrefix(\"%s\"): bad bits after slash: \"%s\"", std::string(text),
                  std::string(bits_text));
  value = {addr, bits};
  return {};
}

Error TunAddressOption::UnmarshalText(std::string_view text) {
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return Errorf("ParseAddr(\"%s\"): unable to parse IP", std::string(text));
  value = addr;
  return {};
}

Error TunStackOption::UnmarshalText(std::string_view text) {
  auto stack = constant::UnmarshalText(text);
  if (!stack) return stack.error();
  value = *stack;
  return {};
}

const structure::FieldTable& TunOption::StructureFields() {
  static const structure::FieldTable t = [] {
    structure::FieldTable fields = {
        structure::Field("Base", &TunOption::Base, R"(inbound:",squash")")};
    config::AppendTunFields<TunOption>(fields, [](std::string_view key) {
      return "inbound:\"" + std::string(key) + ",omitempty\"";
    });
    return fields;
  }();
  return t;
}

namespace {

// An entry's values are already parsed into the settings' types.
struct EntryValues {
  static config::TunPrefix Prefix(const TunPrefixOption& p) { return p.value; }
  static std::optional<boost::asio::ip::address> Address(const TunAddressOption& a) {
    return a.value;
  }
};

}  // namespace

config::Tun TunOption::Settings() const {
  config::Tun t = config::TunSettingsOf<EntryValues>(*this);
  t.Enable = true;
  return t;
}

void to_json(Json& j, const TunOption& o) {
  j = structure::ToJSON(structure::Encoder("inbound").EncodeValue(o));
}

Tun::Tun(inbound::Base base, TunOption option, std::shared_ptr<OptionConfig> config)
    : TypedListener(std::move(base), std::move(config)), option_(std::move(option)) {}

Tun::~Tun() = default;

std::string Tun::Address() const {
  return listener_ ? listener_->Address() : std::string();
}

Error Tun::Listen(TunnelPtr tunnel) {
  auto started = tun::Listener::New(option_.Settings(), std::move(tunnel), base().GetAdditions(),
                                    boost::asio::make_strand(GetExecutor()));
  if (!started) return started.error();
  listener_ = std::move(*started);
  log::Infoln("Tun[%s] proxy listening at: %s", Name(), listener_->Address());
  return {};
}

Error Tun::Close() {
  if (!listener_) return {};
  Error err = listener_->Close();
  listener_.reset();
  return err;
}

Result<std::shared_ptr<constant::InboundListener>> NewTun(TunOption option) {
  return NewEntry(option, [&](Base base, std::shared_ptr<OptionConfig> config) {
    return std::make_shared<Tun>(std::move(base), std::move(option), std::move(config));
  });
}

}  // namespace tarsel::listener::inbound
