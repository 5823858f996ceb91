#include "app/storage/profile_yaml.h"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/structure/value.h"
#include "common/structure/yaml_event_sink.h"

namespace nerovik::storage {
namespace {

// Counts documents from the parser's events alone: no tree is built and no alias expanded, so
// this pass costs little even on a hostile text.
class DocumentCounter final : public tarsel::common::structure::YamlEventSink {
 public:
  int documents = 0;
  void OnDocumentStart(const YAML::Mark&) override { ++documents; }
};

// The core's reader takes the first document only; a subscription with several is refused.
void requireOneDocument(std::string_view text) {
  std::istringstream input{std::string(text)};
  YAML::Parser parser(input);
  DocumentCounter counter;
  try {
    while (parser.HandleNextDocument(counter)) {
      if (counter.documents > 1) throw std::runtime_error("expected a single document");
    }
  } catch (const YAML::Exception& error) {
    throw std::runtime_error(error.what());
  }
}

}  // namespace

nlohmann::ordered_json profileYamlToMap(std::string_view text) {
  auto value = tarsel::common::structure::FromYAML(text);
  if (!value.ok()) throw std::runtime_error(value.error().text());
  requireOneDocument(text);
  nlohmann::ordered_json map = tarsel::common::structure::ToJSON(value.value());
  if (!map.is_object()) {
    throw std::runtime_error(std::string("subscription is not a mapping but ") + map.type_name());
  }
  return map;
}

}  // namespace nerovik::storage
