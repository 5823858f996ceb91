// /cache: flushing the fake-IP pools and the DNS answer caches; /storage: the small key-value
// store kept in the cache file.
#include "component/profile/cachefile/cache_file.h"
#include "component/resolver/resolver.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"

namespace tarsel::hub::route {

namespace {

constexpr size_t kStorageLimit = 1 << 20;

Task<void> flushFakeIPPool(Request&, ResponseWriter& w) {
  if (Error err = component::resolver::FlushFakeIP()) {
    co_await RenderError(w, 400, newError(err.text()));
    co_return;
  }
  co_await RenderNoContent(w);
}

Task<void> flushDnsCache(Request&, ResponseWriter& w) {
  component::resolver::ClearCache();
  co_await RenderNoContent(w);
}

Task<void> getStorage(Request& r, ResponseWriter& w) {
  std::optional<std::string> value =
      component::profile::cachefile::Cache()->GetStorage(getEscapeParam(r, "key"));
  std::string body = value && !value->empty() ? *value : "null";
  co_await RenderJSONText(w, 200, std::move(body));
}

Task<void> setStorage(Request& r, ResponseWriter& w) {
  Result<std::string> body = co_await ReadBody(r);
  if (!body.ok()) {
    co_await RenderBodyError(w, body.error(), newError(body.error().text()));
    co_return;
  }
  if (!nlohmann::json::accept(*body)) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return;
  }
  if (body->size() > kStorageLimit) {
    co_await RenderError(w, 413, newError("payload exceeds 1MB limit"));
    co_return;
  }
  component::profile::cachefile::Cache()->SetStorage(getEscapeParam(r, "key"), *body);
  co_await RenderNoContent(w);
}

Task<void> deleteStorage(Request& r, ResponseWriter& w) {
  component::profile::cachefile::Cache()->DeleteStorage(getEscapeParam(r, "key"));
  co_await RenderNoContent(w);
}

}  // namespace

void cacheRouter(Router& r) {
  r.Handle("POST", "/cache/fakeip/flush", flushFakeIPPool);
  r.Handle("POST", "/cache/dns/flush", flushDnsCache);
}

void storageRouter(Router& r) {
  r.Handle("GET", "/storage/{key}", getStorage);
  r.Handle("PUT", "/storage/{key}", setStorage);
  r.Handle("DELETE", "/storage/{key}", deleteStorage);
}

}  // namespace tarsel::hub::route
