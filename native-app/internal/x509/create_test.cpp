/*
 * Checks AddOneCalendarYear on a table of dates: the time of day survives, 29 February 2024 lands
 * on 1 March 2025, and 28 February 2023 stays on the 28th in leap year 2024.
 */
#include "x509/create.h"

#include <gtest/gtest.h>

namespace quillory::x509 {
namespace {

using namespace std::chrono;

sys_seconds At(year_month_day d, hours h = hours{0}) { return sys_days{d} + h; }

TEST(AddOneCalendarYear, KeepsDayAndTimeAndNormalisesLeapDay) {
  const struct {
    sys_seconds in, out;
  } cases[] = {
      {At(2025y / March / 14, 9h), At(2026y / March / 14, 9h)},
      {At(2024y / February / 29, 23h), At(2025y / March / 1, 23h)},
      {At(2023y / February / 28), At(2024y / February / 28)},
      {At(2025y / December / 31, 12h), At(2026y / December / 31, 12h)},
  };
  for (const auto& c : cases) EXPECT_EQ(AddOneCalendarYear(c.in), c.out);
}

}  // namespace
}  // namespace quillory::x509
