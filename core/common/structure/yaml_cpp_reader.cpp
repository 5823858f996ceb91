#include "common/structure/yaml_cpp_reader.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "common/structure/core_schema.h"

namespace tarsel::common::structure {

namespace {

const Error kYamlTooDeep = Error::New("document nests too deeply");
const Error kYamlTooLarge = Error::New("document expands to too many nodes");

// Builds the value straight from the YAML reader's events. Reading into yaml-cpp's node graph
// first cost more than half the time of a large subscription, most of it in allocations.
// An alias is a copy of its anchor's value, counted and nested as if written out in full.
class YamlBuilder final : public YAML::EventHandler {
 public:
  // Thrown out of the reader when the document is refused.
  struct Refused {
    Error error;
  };

  explicit YamlBuilder(size_t budget) : budget_(budget) {}

  Value Take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(Value(), anchor); }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    const bool typed =
        tag == "?" || (tag.starts_with("tag:yaml.org,2002:") && tag != "tag:yaml.org,2002:str");
    Leaf(typed ? CoreSchemaScalar(text) : Value::String(text), anchor);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    // An alias inside its own anchor would nest without end.
    if (found == anchors_.end()) throw Refused{kYamlTooDeep};
    const Anchored& anchored = found->second;
    if (Depth() + anchored.height > kMaxDepth) throw Refused{kYamlTooDeep};
    Spend(anchored.nodes);
    Place(anchored.value, anchored.nodes, anchored.height);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(false, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(true, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Anchored {
    Value value;
    size_t nodes = 0;
    int height = 0;
  };

  // A list or map being read.
  struct Open_ {
    bool map = false;
    YAML::anchor_t anchor = YAML::NullAnchor;
    Value::List items;
    Value::Map entries;
    std::optional<Value> key;  // a map's key waiting for its value
    size_t nodes = 1;
    int height = 0;
  };

  int Depth() const { return static_cast<int>(open_.size()); }

  void Spend(size_t nodes) {
    if (nodes > budget_) throw Refused{kYamlTooLarge};
    budget_ -= nodes;
  }

  void Leaf(Value value, YAML::anchor_t anchor) {
    if (Depth() > kMaxDepth) throw Refused{kYamlTooDeep};
    Spend(1);
    if (anchor != YAML::NullAnchor) anchors_[anchor] = Anchored{value, 1, 0};
    Place(std::move(value), 1, 0);
  }

  void Open(bool map, YAML::anchor_t anchor) {
    if (Depth() > kMaxDepth) throw Refused{kYamlTooDeep};
    Spend(1);
    Open_ next;
    next.map = map;
    next.anchor = anchor;
    open_.push_back(std::move(next));
  }

  void Close() {
    Open_ done = std::move(open_.back());
    open_.pop_back();
    Value value =
        done.map ? Value::MakeMap(std::move(done.entries)) : Value::MakeList(std::move(done.items));
    if (done.anchor != YAML::NullAnchor)
      anchors_[done.anchor] = Anchored{value, done.nodes, done.height};
    Place(std::move(value), done.nodes, done.height);
  }

  // Puts a finished value into the list or map around it, or makes it the document.
  void Place(Value value, size_t nodes, int height) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Open_& parent = open_.back();
    parent.nodes += nodes;
    parent.height = std::max(parent.height, height + 1);
    if (!parent.map) {
      parent.items.push_back(std::move(value));
    } else if (!parent.key) {
      parent.key = std::move(value);
    } else {
      parent.entries.push_back(MapEntry{std::move(*parent.key), std::move(value)});
      parent.key.reset();
    }
  }

  size_t budget_;
  std::vector<Open_> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  Value root_;
};

}  // namespace

Result<Value> ReadYAMLWithYamlCpp(std::string_view text) {
  YamlBuilder builder(std::max(kMinNodeBudget, text.size() * kNodesPerByte));
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);  // the first document only; none is null
  } catch (const YAML::Exception& e) {
    return Error::New(e.what());
  } catch (const YamlBuilder::Refused& refused) {
    return refused.error;
  }
  return builder.Take();
}

}  // namespace tarsel::common::structure
