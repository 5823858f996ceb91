// The XHTTP transport's "extra" settings of a share link, as option keys.
#include <cmath>
#include <initializer_list>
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

// How one key is carried over.
enum class CopyAs { kText, kInteger, kNumberOrText };

struct KeyToOption {
  const char* key;
  const char* option;
  CopyAs as;
  const char* fallback = nullptr;  // a text: the key read when `key` gives none
};

// Each key in turn, so the options keep the table's order.
void CopyEach(const json& from, std::initializer_list<KeyToOption> keys, Value& to) {
  for (const KeyToOption& k : keys) {
    switch (k.as) {
      case CopyAs::kText:
        if (k.fallback) {
          CopyTextEither(from, k.key, k.fallback, to, k.option);
        } else {
          CopyText(from, k.key, to, k.option);
        }
        break;
      case CopyAs::kInteger:
        CopyInteger(from, k.key, to, k.option);
        break;
      case CopyAs::kNumberOrText:
        CopyNumberOrText(from, k.key, to, k.option);
        break;
    }
  }
}

bool NonEmptyObject(const json* v) {
  return v && v->is_object() && !v->empty();
}

// "reuse-settings" from the "xmux" object of `extra`, when it gives any.
void SetReuseSettings(const json& extra, Value& to) {
  const json* xmux = Member(extra, "xmux");
  if (!NonEmptyObject(xmux)) return;
  Value reuse = Value::MakeMap();
  CopyEach(*xmux,
           {
               {"maxConnections", "max-connections", CopyAs::kNumberOrText},
               {"maxConcurrency", "max-concurrency", CopyAs::kNumberOrText},
               {"cMaxReuseTimes", "c-max-reuse-times", CopyAs::kNumberOrText},
               {"hMaxRequestTimes", "h-max-request-times", CopyAs::kNumberOrText},
               {"hMaxReusableSecs", "h-max-reusable-secs", CopyAs::kNumberOrText},
               {"hKeepAlivePeriod", "h-keep-alive-period", CopyAs::kInteger},
           },
           reuse);
  if (!reuse.AsMap().empty()) to.Set("reuse-settings", std::move(reuse));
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
      SetReuseSettings(*extra, out);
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
  CopyEach(extra,
           {
               {"xPaddingKey", "x-padding-key", CopyAs::kText},
               {"xPaddingHeader", "x-padding-header", CopyAs::kText},
               {"xPaddingPlacement", "x-padding-placement", CopyAs::kText},
               {"xPaddingMethod", "x-padding-method", CopyAs::kText},
               {"uplinkHTTPMethod", "uplink-http-method", CopyAs::kText},
               {"sessionIDPlacement", "session-placement", CopyAs::kText, "sessionPlacement"},
               {"sessionIDKey", "session-key", CopyAs::kText, "sessionKey"},
               {"sessionIDTable", "session-table", CopyAs::kText},
               {"sessionIDLength", "session-length", CopyAs::kNumberOrText},
               {"seqPlacement", "seq-placement", CopyAs::kText},
               {"seqKey", "seq-key", CopyAs::kText},
               {"uplinkDataPlacement", "uplink-data-placement", CopyAs::kText},
               {"uplinkDataKey", "uplink-data-key", CopyAs::kText},
               {"uplinkChunkSize", "uplink-chunk-size", CopyAs::kInteger},
               {"scMaxEachPostBytes", "sc-max-each-post-bytes", CopyAs::kInteger},
               {"scMinPostsIntervalMs", "sc-min-posts-interval-ms", CopyAs::kInteger},
           },
           options);
  SetReuseSettings(extra, options);
  if (const json* download = Member(extra, "downloadSettings"); download && download->is_object()) {
    Value settings = DownloadSettings(*download);
    if (!settings.AsMap().empty()) options.Set("download-settings", std::move(settings));
  }
}

}  // namespace tarsel::adapter::convert
