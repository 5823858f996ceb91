#pragma once
// The typed entries that run one protocol server: Listen starts the server with `Start` and the
// entry's listen configuration and additions, Address joins the server's addresses and Close
// stops it. Each entry kind names its server, its settings record and its log line.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "listener/inbound/base.h"
#include "listener/sockets/listener_start.h"
#include "log/log.h"

namespace tarsel::listener::inbound {

template <class Server, class Settings,
          Result<std::shared_ptr<Server>> (*Start)(sockets::ListenerStart, Settings)>
class ServerEntry final : public TypedListener {
 public:
  // `listening_format` is logged after a successful Listen with the entry's name and address,
  // "Trojan[%s] proxy listening at: %s".
  ServerEntry(inbound::Base base, Settings settings, std::shared_ptr<OptionConfig> config,
              const char* listening_format)
      : TypedListener(std::move(base), std::move(config)),
        settings_(std::move(settings)),
        listening_format_(listening_format) {}

  // The bound addresses joined by ","; empty before Listen.
  std::string Address() const override {
    if (!running_) return "";
    std::vector<std::string> out;
    for (const auto& a : running_->AddrList())
      out.push_back(a.String());
    return boost::algorithm::join(out, ",");
  }

  Error Listen(TunnelPtr tunnel) override {
    sockets::ListenerStart start{GetExecutor(), base().GetListenConfig(), std::move(tunnel),
                                 base().GetAdditions()};
    auto l = Start(std::move(start), settings_);
    if (!l) return l.error();
    running_ = *l;
    log::Infoln(listening_format_, Name(), Address());
    return {};
  }

  // Before a successful Listen there is nothing to stop.
  Error Close() override {
    if (!running_) return {};
    return running_->Close();
  }

 private:
  Settings settings_;
  const char* listening_format_;
  std::shared_ptr<Server> running_;
};

// The entry of kind `Entry` (a ServerEntry) for `option`: `settings_of(base)` makes the
// server's settings from the option and its checked common keys.
template <class Entry, class Option, class SettingsOf>
Result<std::shared_ptr<constant::InboundListener>> NewServerEntry(Option& option,
                                                                  const char* listening_format,
                                                                  SettingsOf settings_of) {
  return NewEntry(option, [&](Base base, std::shared_ptr<OptionConfig> config) {
    auto settings = settings_of(base);
    return std::make_shared<Entry>(std::move(base), std::move(settings), std::move(config),
                                   listening_format);
  });
}

}  // namespace tarsel::listener::inbound
