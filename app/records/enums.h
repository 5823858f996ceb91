#pragma once

#include <string>

#include "app/records/enum.h"

// Every closed set of choices of the application. Declaration order is binding where users
// branch on the index; JSON texts equal the names except where an EnumJsonText overload below
// says otherwise.
namespace nerovik::records {

// Written into records.
NV_ENUM(GroupType, "GroupType", Selector, URLTest, Fallback, LoadBalance, Relay)
NV_ENUM(Mode, "Mode", rule, global, direct)
NV_ENUM(LogLevel, "LogLevel", debug, info, warning, error, silent, app)
NV_ENUM(TunStack, "TunStack", gvisor, system, mixed)
NV_ENUM(AccessControlMode, "AccessControlMode", acceptSelected, rejectSelected)
NV_ENUM(AccessSortType, "AccessSortType", none, name, time)
NV_ENUM(ResultType, "ResultType", success, error)
NV_ENUM(AppMessageType, "AppMessageType", log, delay, request, loaded)
NV_ENUM(FindProcessMode, "FindProcessMode", always, off)
NV_ENUM(ProxiesType, "ProxiesType", tab, list)
NV_ENUM(ProxiesLayout, "ProxiesLayout", loose, standard, tight)
NV_ENUM(ProxyCardType, "ProxyCardType", expand, shrink, min)
NV_ENUM(ProxiesSortType, "ProxiesSortType", none, delay, name)
NV_ENUM(ProxiesIconStyle, "ProxiesIconStyle", standard, none, icon)
NV_ENUM(DnsMode, "DnsMode", normal, fakeIp, redirHost, hosts)
NV_ENUM(ExternalControllerStatus, "ExternalControllerStatus", close, open)
NV_ENUM(RouteMode, "RouteMode", bypassPrivate, config)
NV_ENUM(ActionMethod, "ActionMethod", message, initDrayl, getIsInit, forceGc, shutdown,
        validateConfig, updateConfig, getConfig, getProxies, changeProxy, getTraffic,
        getTotalTraffic, resetTraffic, asyncTestDelay, getConnections, closeConnections,
        resetConnections, closeConnection, getExternalProviders, getExternalProvider, updateGeoData,
        updateExternalProvider, sideLoadExternalProvider, startLog, stopLog, startListener,
        stopListener, getCountryCode, getMemory, crash, setupConfig, setState, startTun, stopTun,
        getRunTime, updateDns, getAndroidVpnOptions, getCurrentProfileName)
NV_ENUM(GeodataLoader, "GeodataLoader", standard, memconservative)
NV_ENUM(OverrideRuleType, "OverrideRuleType", override, added)
NV_ENUM(RecoveryStrategy, "RecoveryStrategy", compatible, override)
NV_ENUM(PlanPeriod, "PlanPeriod", monthPrice, quarterPrice, halfYearPrice, yearPrice, twoYearPrice,
        threeYearPrice, onetimePrice, resetPrice)
// The UI toolkit's two enumerations kept in the settings record.
NV_ENUM(ThemeMode, "ThemeMode", system, light, dark)
NV_ENUM(SchemeVariant, "DynamicSchemeVariant", tonalSpot, fidelity, monochrome, neutral, vibrant,
        expressive, content, rainbow, fruitSalad)

inline std::string EnumJsonText(DnsMode value) {
  switch (value) {
    case DnsMode::fakeIp:
      return "fake-ip";
    case DnsMode::redirHost:
      return "redir-host";
    default:
      return EnumName(value);
  }
}

inline std::string EnumJsonText(ExternalControllerStatus value) {
  return value == ExternalControllerStatus::open ? "127.0.0.1:9090" : "";
}

// ResultType is written as a number: success 0, error -1.
inline int ResultCode(ResultType type) {
  return type == ResultType::success ? 0 : -1;
}

// The panel's key of a plan period (its price key and the "period" of an order).
std::string PanelKey(PlanPeriod period);
// The months a period covers, to show a monthly price; below 1 means "show the price itself".
int MonthCount(PlanPeriod period);

// Without a JSON form.
NV_ENUM(NvErrorKind, "NvErrorKind", portInUse, helperService, dns, timeout, tls, network,
        sessionExpired, panelServer, subscriptionDecrypt, coreStart, unknown)
NV_ENUM(NvErrorStage, "NvErrorStage", generic, connect, subscription, load, payment)
NV_ENUM(NvErrorAction, "NvErrorAction", retry, switchLine, contactSupport)
NV_ENUM(TrafficUnit, "TrafficUnit", B, KB, MB, GB, TB)
NV_ENUM(ProfileType, "ProfileType", file, url)
NV_ENUM(AuthorizeCode, "AuthorizeCode", none, success, error)
// Why the helper service could not be set up for TUN: the user declined the administrator
// prompt, its program is not installed beside the app, root does not own and protect it, or it
// was installed but did not start.
NV_ENUM(HelperRefusal, "HelperRefusal", declined, missing, untrusted, failed)
NV_ENUM(WindowsHelperServiceStatus, "WindowsHelperServiceStatus", none, presence, running)
NV_ENUM(FunctionTag, "FunctionTag", updateGroups, changeProxy, applyProfile, updateDelay,
        updateDraylConfig, autoLaunch, savePreferences)
NV_ENUM(AuthStatus, "AuthStatus", unknown, loggedOut, loggedIn)
NV_ENUM(OrderStatus, "OrderStatus", pending, processing, cancelled, completed, discounted, unknown)
NV_ENUM(OrderType, "OrderType", newPurchase, renewal, upgrade, resetTraffic, deposit, unknown)
NV_ENUM(OfficialStrategy, "OfficialStrategy", ordered, random)
NV_ENUM(OfficialFailure, "OfficialFailure", noToken, notConfigured, rejected, unreachable)
NV_ENUM(PayKind, "PayKind", alipay, wechat)
NV_ENUM(SupportSendState, "SupportSendState", sending, sent, failed)
NV_ENUM(PayApp, "PayApp", alipay, wechat, other)
NV_ENUM(PayOutcome, "PayOutcome", pending, paid, cancelled)
NV_ENUM(PaidPhase, "_PaidPhase", checking, provisioning, active, failed)
NV_ENUM(ConnStatus, "ConnStatus", on, ing, off)
NV_ENUM(LineHealth, "LineHealth", good, busy, down, unknown)
NV_ENUM(LoginMode, "_LoginMode", login, register_, forgot)
NV_ENUM(DetailAction, "_DetailAction", pay, cancel)
NV_ENUM(PlanBlock, "PlanBlock", soldOut, notRenewable, noPeriods)
NV_ENUM(RenewLevel, "RenewLevel", expire3d, expire1d, expired, traffic80, traffic95, trafficOut)
NV_ENUM(NvTab, "NvTab", home, lines, plans, orders, notices, me)
NV_ENUM(PxButtonStyle, "PxButtonStyle", primary, ghost)
NV_ENUM(PxTagStyle, "PxTagStyle", solid, muted, signal)

}  // namespace nerovik::records
