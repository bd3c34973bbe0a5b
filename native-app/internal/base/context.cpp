#include "base/context.h"

namespace quillory::base {

Context Context::Background() {
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

Context Context::WithValue(Key key, std::any value) const {
  return Context(std::make_shared<const Node>(Node{node_, key, std::move(value), nullptr}));
}

const std::any* Context::Value(Key key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && key != nullptr) return &n->value;
  }
  return nullptr;
}

Context Context::WithCancel() const {
  return Context(std::make_shared<const Node>(
      Node{node_, nullptr, {}, std::make_shared<std::atomic<bool>>(false)}));
}

void Context::Cancel() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancelled) {
      n->cancelled->store(true);
      return;
    }
  }
}

bool Context::Cancelled() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->cancelled && n->cancelled->load()) return true;
  }
  return false;
}

const Error& ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

}  // namespace quillory::base
