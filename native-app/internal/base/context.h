#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace quillory::base {

// A request context: an immutable chain of key/value pairs and a cancellation state. Copies are
// cheap and share the chain. Keys are addresses of objects owned by the package that defines
// them, so keys of different packages never collide.
class Context {
 public:
  using Key = const void*;

  // The root context: no values, never cancelled, no deadline.
  static Context Background();

  // A new context that carries `value` under `key` on top of this one.
  Context WithValue(Key key, std::any value) const;
  // The nearest value stored under `key`, or nullptr.
  const std::any* Value(Key key) const;

  // A child context with its own cancellation switch; cancelling it cancels its descendants too.
  Context WithCancel() const;
  void Cancel() const;
  // Cancelled, or past its deadline: either way, work done on its behalf should stop.
  bool Cancelled() const;

  // A child context that counts as cancelled from `deadline` on (the earlier of its own and any
  // deadline it inherits).
  Context WithDeadline(std::chrono::steady_clock::time_point deadline) const;
  // The earliest deadline along the chain, if there is one.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<const Node> node) : node(std::move(node)) {}
  std::shared_ptr<const Node> node;
};

// "context canceled": what an operation returns when its context was cancelled before it began.
const Error& ErrCanceled();

struct Context::Node {
  std::shared_ptr<const Node> parent;
  Key key = nullptr;
  std::any value;
  std::shared_ptr<std::atomic<bool>> cancelled;  // set only on nodes made by WithCancel
  std::optional<std::chrono::steady_clock::time_point> deadline;  // only nodes of WithDeadline
};

}  // namespace quillory::base
