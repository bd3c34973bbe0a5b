#include "base/context.h"

namespace quillory::base {

Context Context::Background() {
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

Context Context::WithValue(Key key, std::any value) const {
  return Context(std::make_shared<const Node>(Node{node, key, std::move(value), nullptr}));
}

const std::any* Context::Value(Key key) const {
  for (const Node* n = node.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && key != nullptr) return &n->value;
  }
  return nullptr;
}

Context Context::WithCancel() const {
  return Context(std::make_shared<const Node>(
      Node{node, nullptr, {}, std::make_shared<std::atomic<bool>>(false)}));
}

void Context::Cancel() const {
  for (const Node* n = node.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancelled) {
      n->cancelled->store(true);
      return;
    }
  }
}

bool Context::Cancelled() const {
  for (const Node* n = node.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancelled && n->cancelled->load()) return true;
  }
  const auto deadline = Deadline();
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

Context Context::WithDeadline(std::chrono::steady_clock::time_point deadline) const {
  return Context(std::make_shared<const Node>(Node{node, nullptr, {}, nullptr, deadline}));
}

std::optional<std::chrono::steady_clock::time_point> Context::Deadline() const {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const Node* n = node.get(); n != nullptr; n = n->parent.get()) {
    if (n->deadline && (!earliest || *n->deadline < *earliest)) earliest = n->deadline;
  }
  return earliest;
}

const Error& ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

}  // namespace quillory::base
