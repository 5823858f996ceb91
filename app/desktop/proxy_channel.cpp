#include "app/desktop/proxy_channel.h"

#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <stdexcept>

#include "app/runtime/event.h"
#include "runner/host/method_messenger.h"

namespace nerovik::desktop {
namespace {

// Runs the setting's request and answers the call with its outcome.
QCoro::Task<> answerProxyCall(QCoro::Task<std::optional<bool>> request, host::ReplySink reply) {
  try {
    const std::optional<bool> done = co_await std::move(request);
    reply(host::MethodReply::Success(done.value_or(false)));
  } catch (const std::exception& failure) {
    reply(host::MethodReply::Error("proxy", failure.what()));
  }
}

// The reply of one call, awaited.
struct PendingReply {
  runtime::Event arrived;
  host::MethodReply reply;
};

QCoro::Task<std::optional<bool>> callProxy(host::MethodMessenger& messenger,
                                           host::MethodCall call) {
  auto pending = std::make_shared<PendingReply>();
  messenger.Invoke(ProxyChannel::kChannel, std::move(call), [pending](host::MethodReply reply) {
    pending->reply = std::move(reply);
    pending->arrived.set();
  });
  co_await pending->arrived.wait();
  const host::MethodReply& reply = pending->reply;
  switch (reply.kind) {
    case host::MethodReply::Kind::success:
      if (!reply.value.isValid()) co_return std::nullopt;
      co_return reply.value.toBool();
    case host::MethodReply::Kind::error:
      throw std::runtime_error(reply.errorMessage);
    case host::MethodReply::Kind::notImplemented:
      break;
  }
  co_return std::nullopt;
}

}  // namespace

ProxyChannel::ProxyChannel(host::MethodMessenger& messenger, state::SystemProxyBackend& setting)
    : messenger_(messenger) {
  messenger_.SetHandler(kChannel, [&setting](const host::MethodCall& call, host::ReplySink reply) {
    if (call.method == "StartProxy") {
      const QVariantMap arguments = call.arguments.toMap();
      bool isNumber = false;
      const qlonglong port = arguments.value(QStringLiteral("port")).toLongLong(&isNumber);
      if (!isNumber) {
        reply(host::MethodReply::Error("proxy", "StartProxy needs a port"));
        return;
      }
      std::vector<std::string> bypass;
      for (const QString& entry : arguments.value(QStringLiteral("bypassDomain")).toStringList())
        bypass.push_back(entry.toStdString());
      answerProxyCall(setting.startProxy(port, std::move(bypass)), std::move(reply));
    } else if (call.method == "StopProxy") {
      answerProxyCall(setting.stopProxy(), std::move(reply));
    } else {
      reply(host::MethodReply::NotImplemented());
    }
  });
}

ProxyChannel::~ProxyChannel() {
  messenger_.SetHandler(kChannel, {});
}

QCoro::Task<std::optional<bool>> ChannelSystemProxy::startProxy(std::int64_t port,
                                                                std::vector<std::string> bypass) {
  QStringList bypassDomain;
  for (const auto& entry : bypass)
    bypassDomain.push_back(QString::fromStdString(entry));
  QVariantMap arguments;
  arguments.insert(QStringLiteral("port"), static_cast<qlonglong>(port));
  arguments.insert(QStringLiteral("bypassDomain"), bypassDomain);
  auto calling = callProxy(messenger_, host::MethodCall{"StartProxy", arguments});
  co_return co_await std::move(calling);
}

QCoro::Task<std::optional<bool>> ChannelSystemProxy::stopProxy() {
  auto calling = callProxy(messenger_, host::MethodCall{"StopProxy", QVariant()});
  co_return co_await std::move(calling);
}

QCoro::Task<std::optional<bool>> ChannelSystemProxy::ownProxySet(std::int64_t port) {
  return reader_.ownProxySet(port);
}

}  // namespace nerovik::desktop
