#include "base/error.h"

#include <cstring>

namespace quillory::base {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr}));
}

Error Error::New(std::string text, std::error_code code) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, code}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<Error>(cause)}));
}

Error Error::WithPrefix(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.Text();
  return Wrap(std::move(text), cause);
}

const std::string& Error::Text() const { return node->text; }

const Error* Error::Cause() const { return node->cause ? node->cause.get() : nullptr; }

std::error_code Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node->code) return e->node->code;
  }
  return {};
}

Error ErrnoError(std::string_view op, int code) {
  std::string text(op);
  if (!text.empty()) text += ": ";
  text += std::strerror(code);
  return Error::New(std::move(text), std::error_code(code, std::generic_category()));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node == target.node) return true;
  }
  return false;
}

}  // namespace quillory::base
