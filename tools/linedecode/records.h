// What the two readers share: the summary's counts from the records they made.
#pragma once

#include "linedecode.h"

#include <vector>

namespace linedecode {

// Adds the counts of one record, or of the records, to the summary (the reader fills in
// its own lines).
void CountRecord(const Record& record, Summary& summary);
void CountRecords(const std::vector<Record>& records, Summary& summary);

}  // namespace linedecode
