// The XHTTP transport's "extra" settings of a share link, as option keys.
#include <cmath>
#include <nlohmann/json.hpp>

#include "adapter/convert/vshare_links.h"

namespace tarsel::adapter::convert {
namespace {

using nlohmann::json;

const json* Member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Copies a non-empty text.
void CopyText(const json& from, const char* key, Value& to, const char* option) {
  const json* v = Member(from, key);
  if (v && v->is_string() && !v->get<std::string>().empty()) {
    to.Set(option, Text(v->get<std::string>()));
  }
}

// Copies a number as an integer, the fraction dropped.
void CopyInteger(const json& from, const char* key, Value& to, const char* option) {
  const json* v = Member(from, key);
  if (v && v->is_number()) to.Set(option, Value::Int(static_cast<int64_t>(v->get<double>())));
}

// A number as the decimal text of its integer part, or a non-empty text unchanged.
void CopyNumberOrText(const json& from, const char* key, Value& to, const char* option) {
  const json* v = Member(from, key);
  if (v && v->is_number()) {
    to.Set(option, Text(std::to_string(static_cast<int64_t>(v->get<double>()))));
  } else {
    CopyText(from, key, to, option);
  }
}

// The first of two keys that gives a text.
void CopyTextEither(const json& from, const char* key, const char* fallback, Value& to,
                    const char* option) {
  CopyText(from, key, to, option);
  if (!to.Find(option)) CopyText(from, fallback, to, option);
}

Value ReuseSettings(const json& xmux) {
  Value reuse = Value::MakeMap();
  CopyNumberOrText(xmux, "maxConnections", reuse, "max-connections");
  CopyNumberOrText(xmux, "maxConcurrency", reuse, "max-concurrency");
  CopyNumberOrText(xmux, "cMaxReuseTimes", reuse, "c-max-reuse-times");
  CopyNumberOrText(xmux, "hMaxRequestTimes", reuse, "h-max-request-times");
  CopyNumberOrText(xmux, "hMaxReusableSecs", reuse, "h-max-reusable-secs");
  CopyInteger(xmux, "hKeepAlivePeriod", reuse, "h-keep-alive-period");
  return reuse;
}

bool NonEmptyObject(const json* v) {
  return v && v->is_object() && !v->empty();
}

Value DownloadSettings(const json& download) {
  Value out = Value::MakeMap();
  CopyText(download, "address", out, "server");
  CopyInteger(download, "port", out, "port");
  const json* security = Member(download, "security");
  std::string mode = security && security->is_string() ? Lower(security->get<std::string>()) : "";
  if (mode == "tls" || mode == "reality") {
    out.Set("tls", Value::Bool(true));
    if (const json* tls = Member(download, "tlsSettings"); tls && tls->is_object()) {
      CopyText(*tls, "serverName", out, "servername");
      CopyText(*tls, "fingerprint", out, "client-fingerprint");
      if (const json* alpn = Member(*tls, "alpn"); alpn && alpn->is_array()) {
        Value list = Value::MakeList();
        for (const json& item : *alpn) {
          if (item.is_string()) list.AsList().push_back(Text(item.get<std::string>()));
        }
        if (!list.AsList().empty()) out.Set("alpn", std::move(list));
      }
      if (const json* insecure = Member(*tls, "allowInsecure");
          insecure && insecure->is_boolean() && insecure->get<bool>()) {
        out.Set("skip-cert-verify", Value::Bool(true));
      }
    }
  }
  if (mode == "reality") {
    if (const json* reality = Member(download, "realitySettings");
        reality && reality->is_object()) {
      Value opts = Value::MakeMap();
      CopyText(*reality, "publicKey", opts, "public-key");
      CopyText(*reality, "shortId", opts, "short-id");
      if (!opts.AsMap().empty()) out.Set("reality-opts", std::move(opts));
    }
  }
  if (const json* xhttp = Member(download, "xhttpSettings"); xhttp && xhttp->is_object()) {
    CopyText(*xhttp, "path", out, "path");
    CopyText(*xhttp, "host", out, "host");
    if (const json* headers = Member(*xhttp, "headers"); NonEmptyObject(headers)) {
      out.Set("headers", FromJSONValue(*headers));
    }
    if (const json* extra = Member(*xhttp, "extra"); extra && extra->is_object()) {
      if (const json* xmux = Member(*extra, "xmux"); NonEmptyObject(xmux)) {
        Value reuse = ReuseSettings(*xmux);
        if (!reuse.AsMap().empty()) out.Set("reuse-settings", std::move(reuse));
      }
    }
  }
  return out;
}

}  // namespace

void parseXHTTPExtra(const json& extra, Value& options) {
  if (const json* v = Member(extra, "noGRPCHeader"); v && v->is_boolean() && v->get<bool>()) {
    options.Set("no-grpc-header", Value::Bool(true));
  }
  CopyText(extra, "xPaddingBytes", options, "x-padding-bytes");
  if (const json* v = Member(extra, "xPaddingObfsMode"); v && v->is_boolean()) {
    options.Set("x-padding-obfs-mode", Value::Bool(v->get<bool>()));
  }
  CopyText(extra, "xPaddingKey", options, "x-padding-key");
  CopyText(extra, "xPaddingHeader", options, "x-padding-header");
  CopyText(extra, "xPaddingPlacement", options, "x-padding-placement");
  CopyText(extra, "xPaddingMethod", options, "x-padding-method");
  CopyText(extra, "uplinkHTTPMethod", options, "uplink-http-method");
  CopyTextEither(extra, "sessionIDPlacement", "sessionPlacement", options, "session-placement");
  CopyTextEither(extra, "sessionIDKey", "sessionKey", options, "session-key");
  CopyText(extra, "sessionIDTable", options, "session-table");
  CopyNumberOrText(extra, "sessionIDLength", options, "session-length");
  CopyText(extra, "seqPlacement", options, "seq-placement");
  CopyText(extra, "seqKey", options, "seq-key");
  CopyText(extra, "uplinkDataPlacement", options, "uplink-data-placement");
  CopyText(extra, "uplinkDataKey", options, "uplink-data-key");
  CopyInteger(extra, "uplinkChunkSize", options, "uplink-chunk-size");
  CopyInteger(extra, "scMaxEachPostBytes", options, "sc-max-each-post-bytes");
  CopyInteger(extra, "scMinPostsIntervalMs", options, "sc-min-posts-interval-ms");
  if (const json* xmux = Member(extra, "xmux"); NonEmptyObject(xmux)) {
    Value reuse = ReuseSettings(*xmux);
    if (!reuse.AsMap().empty()) options.Set("reuse-settings", std::move(reuse));
  }
  if (const json* download = Member(extra, "downloadSettings"); download && download->is_object()) {
    Value settings = DownloadSettings(*download);
    if (!settings.AsMap().empty()) options.Set("download-settings", std::move(settings));
  }
}

}  // namespace tarsel::adapter::convert
