#pragma once
// A backup's moments as the computer's clock shows them: in words for the
// shell's own sentences, in ISO 8601 with the offset for command replies.

#include <cstdint>
#include <string>

namespace zv::backup {

// "4 January 2027 at 06:00"; " UTC" follows when the computer's time zone
// cannot be read, so a time is never shown as local when it is not.
std::string shown_date(std::int64_t seconds);
// "2027-01-04T06:00:00+05:30" ("+00:00" when the zone cannot be read).
std::string machine_date(std::int64_t seconds);

}  // namespace zv::backup
