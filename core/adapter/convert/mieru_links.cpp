// "mierus" share links: one entry per port and protocol pair.
#include <charconv>

#include "adapter/convert/link_entry.h"

namespace tarsel::adapter::convert {

void ConvertMieru(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const std::string host = url->Hostname();
  if (host.empty()) return;
  const QueryValues query = ParseQuery(url->raw_query);
  std::string base_name = url->fragment.empty() ? QueryGet(query, "profile") : url->fragment;
  if (base_name.empty()) base_name = host;

  const auto all = [&](std::string_view key) {
    const auto it = query.find(key);
    return it == query.end() ? std::vector<std::string>{} : it->second;
  };
  const std::vector<std::string> ports = all("port");
  const std::vector<std::string> protocols = all("protocol");
  if (ports.empty() || ports.size() != protocols.size()) return;

  const std::string multiplexing = QueryGet(query, "multiplexing");
  const std::string handshake = QueryGet(query, "handshake-mode");
  const std::string pattern = QueryGet(query, "traffic-pattern");
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& port = ports[i];
    Value entry = Value::MakeMap();
    entry.Set("name", Text(uniqueName(c.names, base_name + ":" + port + "/" + protocols[i])));
    entry.Set("type", Text("mieru"));
    entry.Set("server", Text(host));
    entry.Set("transport", Text(protocols[i]));
    entry.Set("udp", Value::Bool(true));
    entry.Set("username", Text(url->username));
    entry.Set("password", Text(url->password));
    if (port.find('-') != std::string::npos) {
      entry.Set("port-range", Text(port));
    } else {
      int64_t number = 0;
      const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
      if (ec != std::errc() || end != port.data() + port.size()) continue;
      entry.Set("port", Value::Int(number));
    }
    if (!multiplexing.empty()) entry.Set("multiplexing", Text(multiplexing));
    if (!handshake.empty()) entry.Set("handshake-mode", Text(handshake));
    if (!pattern.empty()) entry.Set("traffic-pattern", Text(pattern));
    c.Add(std::move(entry));
  }
}

}  // namespace tarsel::adapter::convert
