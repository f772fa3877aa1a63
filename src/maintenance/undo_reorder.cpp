/*
 * Notes the order of a base's records and works out how to bring it back. OrderImages and
 * AddOrderImages keep each record's index record and place; FormerOrder later matches such images
 * by name with the base as it is and yields the positions in their old order. KeepsEveryPlace
 * tells whether that order differs from the present one.
 */
#include "maintenance/undo_reorder.h"

#include "dos/host_io.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>

namespace cvfb::maintenance {

using namespace filebase;

bool IsReorderEntry(const HistoryEntry &entry) {
  // An empty entry would pass all_of, so it is ruled out first.
  return !entry.records.empty() &&
         std::all_of(entry.records.begin(), entry.records.end(),
                     [](const HistoryRecord &r) { return r.fate == kFateReordered; });
}

// With A, B, C, D now and `former` listing C, X, A at places 0, 1, 2, `placed` becomes 2, -1, 0
// and the result 2, 0, 1, 3.
std::vector<int64_t> FormerOrder(const std::vector<PlannedRecord> &now,
                                 const std::vector<HistoryRecord> &former,
                                 std::vector<int64_t> &placed) {
  // A queue per name pairs duplicates in order, the first image with the first record left.
  std::unordered_map<std::string, std::deque<int64_t>> byName;
  for (std::size_t p = 0; p < now.size(); ++p)
    byName[dos::AsciiUpper(now[p].index.fileName.get())].push_back(static_cast<int64_t>(p));
  std::vector<std::size_t> byPlace(former.size());
  std::iota(byPlace.begin(), byPlace.end(), 0);
  // Sorts indexes rather than images, so `placed` can follow the order of `former`; equal places
  // keep that order.
  std::stable_sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) {
    return former[a].position < former[b].position;
  });
  placed.assign(former.size(), -1);
  std::vector<bool> used(now.size(), false);
  std::vector<int64_t> order;
  order.reserve(now.size());
  for (const std::size_t i : byPlace) {
    auto found = byName.find(dos::AsciiUpper(former[i].index.fileName.get()));
    if (found == byName.end() || found->second.empty())
      continue;
    const int64_t p = found->second.front();
    found->second.pop_front();
    placed[i] = p;
    used[static_cast<std::size_t>(p)] = true;
    order.push_back(p);
  }
  for (std::size_t p = 0; p < now.size(); ++p)
    if (!used[p])
      order.push_back(static_cast<int64_t>(p));
  return order;
}

// True for an empty order as well.
bool KeepsEveryPlace(const std::vector<int64_t> &order) {
  for (std::size_t k = 0; k < order.size(); ++k)
    if (order[k] != static_cast<int64_t>(k))
      return false;
  return true;
}

namespace {

HistoryRecord OrderImage(const PlannedRecord &record) {
  HistoryRecord image;
  image.index = record.index;
  image.position = record.position;
  // A sort leaves descriptions alone, so none is kept.
  image.infoKnown = false;
  image.fate = kFateReordered;
  return image;
}

} // namespace

std::vector<HistoryRecord> OrderImages(const std::vector<PlannedRecord> &records) {
  std::vector<HistoryRecord> images;
  images.reserve(records.size());
  for (const PlannedRecord &record : records) {
    images.push_back(OrderImage(record));
  }
  return images;
}

void AddOrderImages(const std::vector<PlannedRecord> &records, HistoryRecords &images) {
  // front() needs at least one record.
  if (records.empty()) {
    return;
  }
  // One image made and used again: only its index record and place change.
  HistoryRecord image = OrderImage(records.front());
  images.reserve(images.bytes().size() + records.size() * (sizeof image.index + 16));
  for (const PlannedRecord &record : records) {
    image.index = record.index;
    image.position = record.position;
    images.add(image);
  }
}

} // namespace cvfb::maintenance
