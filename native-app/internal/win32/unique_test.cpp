#include "win32/unique.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillory::win32 {
namespace {

struct CountingTable {
  mutable std::vector<int> closed;
};
struct CountingTraits {
  using Handle = int;
  using Table = CountingTable;
  static Handle Invalid() { return -1; }
  static void Close(const Table& t, Handle h) { t.closed.push_back(h); }
};
using Counted = Unique<CountingTraits>;

TEST(Unique, ClosesOnceWhateverPathItTakes) {
  CountingTable table;
  {
    Counted a(1, table);
    Counted b(std::move(a));  // moved: only b closes
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    Counted c(2, table);
    c = std::move(b);  // c closes 2 before taking 1
    EXPECT_EQ(table.closed, std::vector<int>{2});
    Counted kept(3, table);
    EXPECT_EQ(kept.Release(), 3);  // released: never closed here
    Counted none;                  // nothing to close
  }
  EXPECT_EQ(table.closed, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace quillory::win32
