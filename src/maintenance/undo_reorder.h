// The order a change of a base's order (a sort, or the undo of one) replaced, made again for
// an undo: each record the entry names is found by its name in the base as it is now and put at
// its former place; uploads made since, and records the entry does not name, follow in their
// order. The undo itself runs through the pack's replace (undo.cpp).
#pragma once

#include "filebase/history.h"
#include "maintenance/pack.h"

#include <cstdint>
#include <vector>

namespace cvfb::maintenance {

// An entry whose records all kept their place in the base and only changed it.
bool IsReorderEntry(const filebase::HistoryEntry &entry);

// The positions of `now` in the order `former` held them (by name, each record at most once),
// then the records `former` does not name in their order. `placed` receives, per record of
// `former`, its position in `now`, or -1 when no record of its name is left.
std::vector<int64_t> FormerOrder(const std::vector<PlannedRecord> &now,
                                 const std::vector<filebase::HistoryRecord> &former,
                                 std::vector<int64_t> &placed);

// True when `order` leaves every record where it is.
bool KeepsEveryPlace(const std::vector<int64_t> &order);

// What a change of order keeps of each record of `records` (kFateReordered): its index record
// and its place.
std::vector<filebase::HistoryRecord> OrderImages(const std::vector<PlannedRecord> &records);
// The same, added to `images` as the history keeps them: a sort images every record of a base,
// and none of them needs to be held as a HistoryRecord.
void AddOrderImages(const std::vector<PlannedRecord> &records, filebase::HistoryRecords &images);

} // namespace cvfb::maintenance
