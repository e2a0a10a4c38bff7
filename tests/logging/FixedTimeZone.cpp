// Every test in this binary reads local time in one fixed zone with summer time: UTC+1 in winter,
// UTC+2 from the last Sunday of March to the last Sunday of October. POSIX counts the offset west
// of Greenwich, hence the minus signs. Set before main, so before any thread reads the zone.

#include <stdlib.h>
#include <time.h>

namespace {

[[maybe_unused]] const bool kTimeZoneSet = [] {
    setenv("TZ", "XXX-1YYY-2,M3.5.0,M10.5.0/3", 1);
    tzset();
    return true;
}();

}  // namespace
