#include "transport/ssr/obfs/obfs.h"

#include <map>

#include "transport/ssr/obfs/http_obfs.h"
#include "transport/ssr/obfs/random_head.h"
#include "transport/ssr/obfs/tls12_ticket.h"

namespace tarsel::transport::ssr::obfs {

namespace {

class Plain final : public Obfs {
 public:
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override { return c; }
};

struct Entry {
  int overhead;
  ObfsPtr (*make)(const Base&);
};

const std::map<std::string, Entry, std::less<>>& Registry() {
  static const std::map<std::string, Entry, std::less<>> registry = {
      {"plain", {0, [](const Base&) -> ObfsPtr { return std::make_shared<Plain>(); }}},
      {"http_simple",
       {0, [](const Base& b) -> ObfsPtr { return std::make_shared<HTTPObfs>(b, false); }}},
      {"http_post",
       {0, [](const Base& b) -> ObfsPtr { return std::make_shared<HTTPObfs>(b, true); }}},
      {"random_head", {0, [](const Base&) -> ObfsPtr { return std::make_shared<RandomHead>(); }}},
      {"tls1.2_ticket_auth",
       {5, [](const Base& b) -> ObfsPtr { return std::make_shared<TLS12Ticket>(b); }}},
      {"tls1.2_ticket_fastauth",
       {5, [](const Base& b) -> ObfsPtr { return std::make_shared<TLS12Ticket>(b); }}},
  };
  return registry;
}

}  // namespace

Result<Picked> PickObfs(std::string_view name, const Base& base) {
  const auto& registry = Registry();
  auto it = registry.find(name);
  if (it == registry.end()) return Errorf("Obfs %s not supported", name);
  return Picked{it->second.make(base), it->second.overhead};
}

}  // namespace tarsel::transport::ssr::obfs
