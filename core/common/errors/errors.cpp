/*
 * Builds immutable, shared error nodes and searches the tree they form. Each New or Wrapping call
 * allocates its own node, whose address is the error's identity.
 */
#include "common/errors/errors.h"

namespace tarsel {

Error Error::New(std::string text) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), {}});
  return e;
}

Error Error::Wrapping(std::string text, std::vector<Error> causes) {
  std::erase_if(causes, [](const Error& c) { return !c; });
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::move(causes)});
  return e;
}

const std::string& Error::text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

const std::vector<Error>& Error::causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

// Depth-first search, stopping at the first match. An empty error matches only another empty one.
bool Is(const Error& err, const Error& target) {
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  // Success stays success, so a result can be wrapped without testing it first.
  if (!cause) return {};
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::Wrapping(std::move(text), {cause});
}

// Even a single remaining error gets a new node, so the result differs from it under ==, while Is
// still finds it.
Error Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return {};
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.text();
  }
  return Error::Wrapping(std::move(text), std::move(errs));
}

}  // namespace tarsel
