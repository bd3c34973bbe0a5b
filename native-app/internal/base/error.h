#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quillory::base {

// An error is a shared, immutable node: its full text and the error it wraps. Identity is the
// node itself, so a sentinel created once stays recognisable through any number of wraps.
class Error {
 public:
  // A new error with its own identity.
  static Error New(std::string text);
  // A new error that also carries the operating system's code for it (a Windows error or
  // HRESULT, or an errno value), so that callers compare codes rather than texts.
  static Error New(std::string text, std::error_code code);
  // An error whose full text is `text` and which wraps `cause`.
  static Error Wrap(std::string text, const Error& cause);
  // The common "prefix: cause" form: the text is prefix followed by the cause's text.
  static Error WithPrefix(std::string_view prefix, const Error& cause);

  const std::string& Text() const;
  // The wrapped error, or nullptr.
  const Error* Cause() const;
  // The code of this error or, failing that, of the nearest error it wraps that has one; an
  // empty code when none has.
  std::error_code Code() const;

  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;
  // True when this is the very same error value (no walking).
  bool SameAs(const Error& other) const { return node == other.node; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node(std::move(node)) {}
  std::shared_ptr<const Node> node;
};

// "op: " and the C library's text for the errno value `code` (the text alone when `op` is
// empty), carrying the code.
Error ErrnoError(std::string_view op, int code);

struct Error::Node {
  std::string text;
  std::shared_ptr<const Error> cause;
  std::error_code code;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

}  // namespace quillory::base
