#pragma once
// Request header fields as the request format builds them: names as written (most in their
// canonical form, a few browser fields in the exact spelling browsers use), each with its
// values in order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::transport::xhttp {

// "x-session" -> "X-Session": the first letter and every letter after "-" upper case, the rest
// lower case. A name holding a space or a byte outside the token characters stays as it is.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // Under the canonical form of the name, replacing its values.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  // Under exactly this spelling.
  void SetExact(std::string name, std::string value);
  // The first value under the canonical form of the name; empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);
  const Map& Entries() const { return map_; }
  // The values stored under exactly this spelling, or null.
  const std::vector<std::string>* FindExact(const std::string& name) const;

 private:
  Map map_;
};

}  // namespace tarsel::transport::xhttp
