#pragma once
// A trie of domain patterns that answers, for a host name, the value of the most specific
// pattern covering it. Filled once, compacted with Optimize, then only read (by any number
// of threads at once).
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "component/trie/domain.h"

namespace tarsel::component::trie {

// One label position; the path from the root spells the labels from the top-level domain
// down. The empty label stands for "one or more further labels" (the leading-dot form).
template <class T>
class Node {
 public:
  bool inited() const { return inited_; }
  const T& Data() const { return data_; }

 private:
  template <class>
  friend class DomainTrie;

  // Most nodes have one child, so it is kept inline; a map is made at the second child.
  // Transparent lookups: a search looks labels up without copying them.
  struct LabelHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using ChildMap =
      std::unordered_map<std::string, std::unique_ptr<Node>, LabelHash, std::equal_to<>>;
  ChildMap child_map_;
  std::unique_ptr<Node> child_node_;
  std::string child_str_;
  bool inited_ = false;
  T data_{};

  const Node* GetChild(std::string_view label) const {
    if (!child_map_.empty()) {
      auto it = child_map_.find(label);
      return it == child_map_.end() ? nullptr : it->second.get();
    }
    if (child_node_ && child_str_ == label) return child_node_.get();
    return nullptr;
  }

  Node* GetOrNewChild(const std::string& label) {
    if (!child_map_.empty()) {
      auto& slot = child_map_[label];
      if (!slot) slot = std::make_unique<Node>();
      return slot.get();
    }
    if (child_node_) {
      if (child_str_ == label) return child_node_.get();
      child_map_.emplace(std::move(child_str_), std::move(child_node_));
      child_str_.clear();
      auto& slot = child_map_[label];
      slot = std::make_unique<Node>();
      return slot.get();
    }
    child_node_ = std::make_unique<Node>();
    child_str_ = label;
    return child_node_.get();
  }

  void Optimize() {
    if (child_node_) child_node_->Optimize();
    if (child_map_.empty()) {
      ChildMap().swap(child_map_);  // releases the buckets of a map that was emptied
      return;
    }
    if (child_map_.size() == 1) {
      auto it = child_map_.begin();
      child_str_ = it->first;
      child_node_ = std::move(it->second);
      ChildMap().swap(child_map_);
      Optimize();
      return;
    }
    ChildMap sized;
    sized.reserve(child_map_.size());
    for (auto& [label, child] : child_map_) {
      if (!child) continue;
      child->Optimize();
      sized.emplace(label, std::move(child));
    }
    child_map_ = std::move(sized);
  }
};

template <class T>
class DomainTrie {
 public:
  DomainTrie() : root_(std::make_unique<Node<T>>()) {}

  // Adds a pattern with its value; the same pattern again replaces the value. A "+." pattern
  // is stored as its bare name and as its leading-dot form, both with the value.
  Error Insert(std::string_view domain, T data) {
    auto labels = ValidAndSplitDomain(domain);
    if (!labels) return labels.error();
    if ((*labels)[0] == "+") {
      InsertLabels(std::span(*labels).subspan(1), data);
      (*labels)[0].clear();
    }
    InsertLabels(*labels, std::move(data));
    return {};
  }

  // The node of the best pattern for a host name, or null. Names that fail validation or
  // start with a dot find nothing.
  const Node<T>* Search(std::string_view domain) const {
    auto labels = ValidAndSplitDomain(domain);
    if (!labels || (*labels)[0].empty()) return nullptr;
    const Node<T>* n = SearchFrom(root_.get(), *labels);
    return n && n->inited() ? n : nullptr;
  }

  // Compacts the nodes; call once after the last Insert. Answers do not change.
  void Optimize() { root_->Optimize(); }

 private:
  void InsertLabels(std::span<const std::string> labels, T data) {
    Node<T>* n = root_.get();
    for (size_t i = labels.size(); i-- > 0;)
      n = n->GetOrNewChild(labels[i]);
    n->data_ = std::move(data);
    n->inited_ = true;
  }

  // At each level an exact label wins over a star, and a star over the leading-dot child.
  static const Node<T>* SearchFrom(const Node<T>* n, std::span<const std::string> labels) {
    if (labels.empty()) return n;
    auto rest = labels.first(labels.size() - 1);
    if (const Node<T>* child = n->GetChild(labels.back())) {
      const Node<T>* found = SearchFrom(child, rest);
      if (found && found->inited()) return found;
    }
    if (const Node<T>* child = n->GetChild("*")) {
      const Node<T>* found = SearchFrom(child, rest);
      if (found && found->inited()) return found;
    }
    return n->GetChild("");
  }

  std::unique_ptr<Node<T>> root_;
};

}  // namespace tarsel::component::trie
