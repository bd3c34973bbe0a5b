#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace quillory::base {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<Error>(cause)}));
}

Error Error::WithPrefix(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.Text();
  return Wrap(std::move(text), cause);
}

const std::string& Error::Text() const { return node_->text; }

const Error* Error::Cause() const { return node_->cause ? node_->cause.get() : nullptr; }

Error ErrnoError(std::string_view op) {
  const int code = errno;
  std::string text(op);
  text += ": ";
  text += std::strerror(code);
  return Error::New(std::move(text));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace quillory::base
