/*
 * Joins the two history entries a move leaves in two areas and reverses both together.
 * FindMovePair sorts an entry by its fates, and PairFinder searches the other areas' histories for
 * one with equal records. UndoMove gives the pair to MoveUndoer, which reads both bases, settles a
 * fate per record and then moves files back, registers those in neither base and marks both
 * histories. The steps must run as read, plan, apply: the later ones index the lines the plan
 * made. They share one report, where the planned outcomes stand until the real result overwrites
 * them.
 */
#include "maintenance/undo_move.h"

#include "bbsdata/area_record.h"
#include "dos/host_io.h"
#include "maintenance/move_records.h"
#include "maintenance/remove_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Compares the whole record byte for byte, so a difference in any field counts as a change.
bool SameInfo(const FileInfoRecord &a, const FileInfoRecord &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both names go through the same backslash and upper-case steps, so "c:\files" and "C:\FILES" are
// one directory.
bool SameDirectory(std::string_view a, std::string_view b) {
  return dos::AsciiUpper(dos::AddBackslash(a)) == dos::AsciiUpper(dos::AddBackslash(b));
}

enum class Role { kNone, kOut, kIn };

// An entry of a move, or of the undo of one, holds only records of one role.
Role RoleOf(const HistoryEntry &entry) {
  // all_of is true for an empty range, so without this test an entry with no records, such as the
  // marks markBothSides writes, would come out as kOut.
  if (entry.records.empty() || (entry.kind != "mv" && entry.kind != "undo"))
    return Role::kNone;
  // One record without a name or without its description spoils the whole entry, as the two sides
  // are matched on exactly those.
  const auto all = [&](auto test) {
    return std::all_of(entry.records.begin(), entry.records.end(), [&](const HistoryRecord &r) {
      return !r.index.fileName.get().empty() && r.infoKnown && test(r.fate);
    });
  };
  if (all([](const std::string &fate) { return MovedTo(fate).has_value(); }))
    return Role::kOut;
  if (all([](const std::string &fate) { return IsAddedFate(fate); }))
    return Role::kIn;
  return Role::kNone;
}

// Gives kOut for kNone too; partner() turns kNone away before it asks.
Role Opposite(Role role) { return role == Role::kOut ? Role::kIn : Role::kOut; }

// The other area's directory the fates name; nullopt when they name none (plain "added") or
// several.
std::optional<std::string> OtherDirectory(const HistoryEntry &entry, Role role) {
  std::optional<std::string> found;
  for (const HistoryRecord &record : entry.records) {
    const auto dir = role == Role::kOut ? MovedTo(record.fate) : AddedFrom(record.fate);
    // One fate without a directory ends the search even when others name one: "added" beside
    // "added:from:X" gives nullopt, which partner() takes as no limit on the area.
    if (!dir || (found && !SameDirectory(*found, *dir)))
      return std::nullopt;
    found = dir;
  }
  return found;
}

// Both sides of a move hold the same files with the same description records.
std::multiset<std::string> RecordsOf(const HistoryEntry &entry) {
  // A multiset, so the order of the records does not matter but repeated ones count. The
  // description goes in with its explicit size, since it may hold zero bytes.
  std::multiset<std::string> records;
  for (const HistoryRecord &record : entry.records)
    records.insert(dos::AsciiUpper(record.index.fileName.get()) + '\0' +
                   std::string(reinterpret_cast<const char *>(&record.info), sizeof record.info));
  return records;
}

// Keeps references to the board and the history, so both must outlive it. The entries it finds lie
// in its own cache and are valid only while the finder lives.
class PairFinder {
public:
  PairFinder(bbsdata::Board &board, const std::vector<HistoryEntry> &history)
      : board_(board), here_(board.working.currentArea), history_(history) {
    // Areas count from 1. One that cannot be selected gets no directory and is not searched; if
    // that is the working area itself, partner() finds nothing. A local WorkingArea keeps the
    // board's own selection as it was.
    for (unsigned area = 1; area <= board.config.AreaCount(); ++area) {
      bbsdata::WorkingArea working;
      if (bbsdata::SelectWorkingArea(board.dos, board.config, static_cast<uint8_t>(area), working))
        dirs_[area] = working.currentAreaRecord.filePath.get();
    }
  }

  struct Found {
    unsigned area = 0;
    const HistoryEntry *entry = nullptr;
  };

  // The other side of `entry` (of this area's history). A move's sides are told by their
  // records and order (the side the files left is written first); an undo's, by the undo of
  // the other side of the entry it undid.
  std::optional<Found> partner(const HistoryEntry &entry, int depth = 0) {
    const Role role = RoleOf(entry);
    // The depth bound ends chains of undos that do not lead back to a move, such as an entry whose
    // `undoes` is its own id. An undo of an undo of a move needs depths 0 to 2.
    if (role == Role::kNone || depth > 64 || dirs_.count(here_) == 0)
      return std::nullopt;
    const std::multiset<std::string> records = RecordsOf(entry);
    // An entry fits when it has the opposite role, equal records and fates that do not point to
    // another directory. One that names no single directory is accepted on its records alone.
    // dirs_[here_] adds no key, as the test above found it there.
    const auto matches = [&](const HistoryEntry &other) {
      if (other.records.size() != entry.records.size() || RoleOf(other) != Opposite(role) ||
          RecordsOf(other) != records)
        return false;
      const auto back = OtherDirectory(other, Opposite(role));
      return !back || SameDirectory(*back, dirs_[here_]);
    };
    // Goes by way of the undone entry. Say entry 9 undoes 5 here, and the other side of 5 is entry
    // 12 in area 3: the answer is the entry of area 3 whose `undoes` is 12.
    if (entry.kind == "undo") {
      const auto undone = std::find_if(history_.begin(), history_.end(),
                                       [&](const HistoryEntry &e) { return e.id == entry.undoes; });
      if (undone == history_.end())
        return std::nullopt;
      const std::optional<Found> side = partner(*undone, depth + 1);
      if (!side)
        return std::nullopt;
      const std::vector<HistoryEntry> &there = historyOf(side->area);
      // Searched from the end, so of several undos of the same entry the last in the history is
      // taken.
      for (auto it = there.rbegin(); it != there.rend(); ++it)
        if (it->undoes == side->entry->id && matches(*it))
          return Found{side->area, &*it};
      return std::nullopt;
    }
    const std::optional<std::string> dir = OtherDirectory(entry, role);
    // The map runs in ascending area number, so when several areas would fit, as with two sharing
    // a directory, the lowest wins.
    for (const auto &[area, areaDir] : dirs_) {
      if (area == here_ || (dir && !SameDirectory(*dir, areaDir)))
        continue;
      if (const HistoryEntry *found = sideOfMove(entry, role, historyOf(area), matches))
        return Found{area, found};
    }
    return std::nullopt;
  }

private:
  // The other side of a move among `there`. Of several alike (the same files moved back and
  // forth), one undone or not as `entry` is comes first; then one on the right side of it in
  // time (the side the files left is written first, the other a moment after) before one on
  // the wrong (a clock set back between the two writes); then the nearest; then the newest.
  template <typename Matches>
  const HistoryEntry *sideOfMove(const HistoryEntry &entry, Role role,
                                 const std::vector<HistoryEntry> &there, const Matches &matches) {
    const bool entryUndone = IsUndone(history_, entry.id);
    const HistoryEntry *found = nullptr;
    std::tuple<bool, bool, int64_t> best;
    for (const HistoryEntry &other : there) {
      if (other.kind != "mv" || !matches(other))
        continue;
      // Equal times count as in order for both roles.
      const bool inOrder = role == Role::kOut ? other.time >= entry.time : other.time <= entry.time;
      const int64_t apart =
          other.time > entry.time ? other.time - entry.time : entry.time - other.time;
      // Tuples compare from the left and true is above false, so the undone state outweighs the
      // order, and that the distance. The distance is negated to make nearer higher: 5 apart
      // scores -5 and beats 60 apart at -60.
      const std::tuple<bool, bool, int64_t> score{IsUndone(there, other.id) == entryUndone, inOrder,
                                                  -apart};
      // The null test is needed: the starting tuple (false, false, 0) would beat a first match of
      // (false, false, -5). With >= the later of two equal scores wins.
      if (found == nullptr || score >= best) {
        found = &other;
        best = score;
      }
    }
    return found;
  }

  // binary_search needs ascending ids, so this rests on the order UndoneEntries returns.
  static bool IsUndone(const std::vector<HistoryEntry> &history, uint64_t id) {
    const std::vector<uint64_t> undone = UndoneEntries(history);
    return std::binary_search(undone.begin(), undone.end(), id);
  }

  // Reads an area's history once and keeps it. Adding to a std::map leaves its other elements
  // where they are, so references and entry pointers handed out earlier hold while more areas are
  // read.
  const std::vector<HistoryEntry> &historyOf(unsigned area) {
    auto it = histories_.find(area);
    if (it == histories_.end())
      it = histories_.emplace(area, ReadHistory(board_.dos, board_.dataDir(), area).entries).first;
    return it->second;
  }

  bbsdata::Board &board_;
  unsigned here_;
  const std::vector<HistoryEntry> &history_;
  std::map<unsigned, std::string> dirs_;
  std::map<unsigned, std::vector<HistoryEntry>> histories_;
};

// What becomes of one record of the entry asked for.
enum class Fate {
  kMoveBack,     // still as the move wrote it in the second base: moved back
  kAsItWas,      // in the first base as it was
  kNameTaken,    // the first area's directory or base holds the name
  kChangedSince, // the record of the name was changed since
  kInNeither,    // in neither base: registered in the first as a removed record is
};

// The plan for one record; lines_[i] belongs to report_.records[i]. `now` is set for kChangedSince
// alone.
struct Line {
  Fate fate = Fate::kAsItWas;
  std::optional<FileInfoRecord> now;
};

// `name` must already be upper-case. A null `info` asks for the name alone; otherwise the
// description must match too, and a record without one does not. The search goes on past a record
// of the same name that differs. `found` receives the first match and is left alone when there is
// none.
bool Holds(const std::vector<PlannedRecord> &records, const std::string &name,
           const FileInfoRecord *info, FileInfoRecord *found = nullptr) {
  for (const PlannedRecord &record : records) {
    if (dos::AsciiUpper(record.index.fileName.get()) != name)
      continue;
    if (info == nullptr || (record.described && SameInfo(record.info, *info))) {
      if (found != nullptr)
        *found = record.info;
      return true;
    }
  }
  return false;
}

// Works on two copies of the board, one per area, so the caller's working area stays selected. The
// request, pair, report and plain undo are held by reference and must outlive it.
class MoveUndoer {
public:
  MoveUndoer(bbsdata::Board &board, const UndoRequest &request, const MovePair &pair,
             UndoReport &report, const PlainUndo &plain)
      : board_(board), dos_(board.dos), dataDir_(board.dataDir()), request_(request), pair_(pair),
        report_(report), plainUndo_(plain), asked_(pair.askedOut ? pair.out : pair.in),
        first_(board), second_(board) {}

  // Writes nothing, so a false here leaves both areas untouched. The records read are a snapshot
  // for plan(); moveBack() hands the expected descriptions to the move again, for changes made in
  // between.
  bool read() {
    if (!bbsdata::SelectWorkingArea(dos_, board_.config, static_cast<uint8_t>(pair_.outArea),
                                    first_.working) ||
        !bbsdata::SelectWorkingArea(dos_, board_.config, static_cast<uint8_t>(pair_.inArea),
                                    second_.working))
      return false;
    firstDir_ = dos::AddBackslash(first_.working.currentAreaRecord.filePath.get());
    secondDir_ = dos::AddBackslash(second_.working.currentAreaRecord.filePath.get());
    return ReadPlannedRecords(dos_, dataDir_, pair_.outArea, firstNow_) &&
           ReadPlannedRecords(dos_, dataDir_, pair_.inArea, secondNow_);
  }

  // Expects report_.records to be empty, since its lines are found by the same index.
  void plan() {
    for (const HistoryRecord &record : asked_.records) {
      UndoneRecord undone;
      undone.name = record.index.fileName.get();
      undone.record = record;
      undone.then = record.info;
      const std::string name = dos::AsciiUpper(undone.name);
      Line line;
      FileInfoRecord now{};
      // The first base is asked first: a record that stands there unchanged needs nothing,
      // whatever the second base holds.
      if (Holds(firstNow_, name, &record.info)) {
        line.fate = Fate::kAsItWas;
      } else if (Holds(secondNow_, name, &record.info)) {
        // The directory is looked at as well as the base, because an unregistered file of that
        // name would be in the way of the one coming back.
        line.fate = Holds(firstNow_, name, nullptr) || dos_.findFile(firstDir_ + undone.name)
                        ? Fate::kNameTaken
                        : Fate::kMoveBack;
      } else if (Holds(secondNow_, name, nullptr, &now) || Holds(firstNow_, name, nullptr, &now)) {
        line.fate = Fate::kChangedSince;
        line.now = now;
      } else {
        line.fate = Fate::kInNeither;
      }
      // Both lists grow before tell(), which reads them by index.
      report_.records.push_back(std::move(undone));
      lines_.push_back(line);
      tell(report_.records.size() - 1);
    }
    // A trial run that gives the kInNeither lines their outcomes, so that changesAnything() counts
    // them too.
    planNeither(true);
  }

  // Before apply() this counts the planned outcomes, afterwards the real ones.
  bool changesAnything() const { return report_.changes() > 0; }

  // The marks come last because they go only to a side that the first two steps left without an
  // undo. A file that fails to move back keeps its kMoveBack line, so planNeither() does not take
  // it up.
  void apply() {
    moveBack();
    planNeither(false);
    markBothSides();
  }

private:
  std::string where(unsigned area, const std::string &dir) const {
    return dir + " (area " + std::to_string(area) + ")";
  }

  // The outcome a line tells before anything is done.
  void tell(std::size_t i) {
    UndoneRecord &out = report_.records[i];
    const Line &line = lines_[i];
    switch (line.fate) {
    case Fate::kMoveBack:
      // The same act has two names: seen from the area the files left they come back, seen from
      // the one they reached they are dropped there.
      out.outcome = pair_.askedOut ? UndoOutcome::kMovedBack : UndoOutcome::kRemovedMoved;
      out.detail = pair_.askedOut ? "from " + where(pair_.inArea, secondDir_)
                                  : "to " + where(pair_.outArea, firstDir_) + ", registered there";
      break;
    case Fate::kAsItWas:
      out.outcome = UndoOutcome::kAsItWas;
      out.detail = "registered in area " + std::to_string(pair_.outArea);
      break;
    case Fate::kNameTaken:
      out.outcome = UndoOutcome::kNameTaken;
      out.detail = "the directory or base of area " + std::to_string(pair_.outArea) +
                   " holds the name; the file stays in " + where(pair_.inArea, secondDir_);
      break;
    case Fate::kChangedSince:
      out.outcome = UndoOutcome::kChangedSince;
      out.now = line.now;
      break;
    case Fate::kInNeither:
      break; // told by the plain undo of the first area's side
    }
  }

  // The files in neither base come back as any removed record does, undone on the side the
  // files left; `dryRun` only tells what would be done.
  void planNeither(bool dryRun) {
    // Built from the out side even when the in side was asked for, since the files are to be
    // registered in the first area. `told` links record k of this entry to line told[k] of the
    // report.
    HistoryEntry side = pair_.out;
    side.records.clear();
    std::vector<std::size_t> told;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].fate != Fate::kInNeither)
        continue;
      const std::string name = dos::AsciiUpper(report_.records[i].name);
      for (const HistoryRecord &record : pair_.out.records)
        if (dos::AsciiUpper(record.index.fileName.get()) == name) {
          side.records.push_back(record);
          told.push_back(i);
          break;
        }
    }
    if (side.records.empty())
      return;
    UndoRequest request = request_;
    // A dry run asked for by the caller stays one, whatever the argument says.
    request.dryRun = request_.dryRun || dryRun;
    UndoReport attempt;
    attempt.entry = side;
    attempt.entry.records.clear();
    // Read afresh, because moveBack() may have appended an undo of this side since the plan.
    const std::vector<uint64_t> undone =
        UndoneEntries(ReadHistory(dos_, dataDir_, pair_.outArea).entries);
    // The list tells that the side is undone but not by which entry, so 1 stands for "by some
    // entry" and is no id.
    attempt.undoneBy = std::binary_search(undone.begin(), undone.end(), side.id) ? 1 : 0;
    const std::optional<UndoReport> done = plainUndo_(first_, request, side, attempt, false);
    for (std::size_t k = 0; k < told.size(); ++k) {
      UndoneRecord &out = report_.records[told[k]];
      // Results are matched by position, so the plain undo has to report in the order of
      // side.records. A refusal, no report at all or one too short makes the line a failure.
      if (!done || done->refusal != UndoRefusal::kNone || k >= done->records.size()) {
        out.outcome = UndoOutcome::kFailed;
        out.detail = "area " + std::to_string(pair_.outArea) + " cannot take it back now";
        continue;
      }
      out.outcome = done->records[k].outcome;
      out.detail = done->records[k].detail;
      // The reader asked from the other area, so the text names this one: an empty detail becomes
      // "in area 4", "x" becomes "x; in area 4".
      if (!pair_.askedOut)
        out.detail += (out.detail.empty() ? "" : "; ") + std::string("in area ") +
                      std::to_string(pair_.outArea);
    }
    // The trial run must not touch the totals, error or history id. The entry written here lies in
    // the first area, so its id is the answer only when that side was asked for, and one from
    // moveBack() is kept.
    if (done && !dryRun) {
      report_.totalsWritten = report_.totalsWritten && done->totalsWritten;
      if (done->ioResult != dos::kIoOk)
        report_.ioResult = done->ioResult;
      if (pair_.askedOut && done->historyId && !report_.historyId)
        report_.historyId = done->historyId;
    }
  }

  // The records still as the move wrote them go back through the move itself, the other way.
  void moveBack() {
    MoveRequest move;
    std::vector<std::size_t> lines;
    // names[k] and exactly[k] describe the same file, and lines[k] its place in the report.
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].fate == Fate::kMoveBack) {
        move.names.push_back(report_.records[i].name);
        move.exactly.push_back(report_.records[i].record.info);
        lines.push_back(i);
      }
    if (lines.empty())
      return;
    move.targetDosDir = firstDir_;
    move.copyAlways = request_.copyAlways;
    move.rewrite.uploaderName = request_.uploaderName;
    move.rewrite.dateText = request_.dateText;
    // Each side's entry undoes that side of the pair.
    move.rewrite.history = [this](unsigned area, std::string_view,
                                  std::vector<HistoryRecord> records, const WhileFlushing &) {
      HistoryEntry entry;
      entry.kind = "undo";
      entry.action = request_.action;
      // An area other than the in side's is taken as the out side's.
      entry.undoes = area == pair_.inArea ? pair_.in.id : pair_.out.id;
      entry.records = std::move(records);
      const std::optional<uint64_t> id = AppendHistory(dos_, dataDir_, area, std::move(entry));
      if (!id)
        return false;
      // emplace keeps the first id should an area get a second entry.
      written_.emplace(area, *id);
      notify(UndoStep::kHistoryWritten);
      return true;
    };
    move.onMoveStep = [this](MoveStep step, const std::string &) {
      notify(step == MoveStep::kFileMoved        ? UndoStep::kFileMoved
             : step == MoveStep::kFileRegistered ? UndoStep::kRecordWritten
                                                 : UndoStep::kTotalsWritten);
    };
    // Source and target are swapped against the original move: from the second area into the
    // first.
    const MoveReport moved = MoveRecords(dos_, dataDir_, second_.working, first_.working, move);
    const unsigned asked = pair_.askedOut ? pair_.outArea : pair_.inArea;
    if (const auto it = written_.find(asked); it != written_.end())
      report_.historyId = it->second;
    // The pack's totals count only when it replaced the base. Each result is joined with && so
    // that an earlier failure is not lost.
    if (moved.pack.replaced)
      report_.totalsWritten = report_.totalsWritten && moved.pack.totalsWritten;
    report_.totalsWritten = report_.totalsWritten && moved.targetTotalsWritten;
    if (moved.ioResult != dos::kIoOk)
      report_.ioResult = moved.ioResult;
    // Must come before the test below: until tellMoved() overwrites them, the planned outcomes
    // still count as changes.
    for (std::size_t i : lines)
      tellMoved(report_.records[i], moved);
    // Refuses the whole undo only when nothing else is left to do. With files in neither base
    // still to be registered, changes() is above 0 and apply() goes on.
    if (moved.historyFailed && report_.changes() == 0) {
      report_.refusal = UndoRefusal::kHistoryNotWritten;
      report_.ioResult = dos_.lastIoResult;
    }
  }

  // Corrects a planned outcome to what the move did. A refusal or a failed history concerns the
  // whole move and is tested before the files are looked at one by one.
  void tellMoved(UndoneRecord &out, const MoveReport &moved) {
    const auto fail = [&](std::string why) {
      out.outcome = UndoOutcome::kFailed;
      out.detail = std::move(why);
    };
    if (moved.refusal != MoveRefusal::kNone) {
      fail(moved.refusal == MoveRefusal::kTargetBaseUnusable
               ? "the base of area " + std::to_string(pair_.outArea) + " cannot take files now"
               : "the directory " + firstDir_ + " cannot be listed");
      return;
    }
    if (moved.historyFailed) {
      fail("the history could not be written first; nothing was changed");
      return;
    }
    const std::string name = dos::AsciiUpper(out.name);
    const auto file = std::find_if(moved.files.begin(), moved.files.end(), [&](const MovedFile &f) {
      return dos::AsciiUpper(f.name) == name;
    });
    // The move has no line for this name, which is told as a record that no longer equals the
    // description asked for.
    if (file == moved.files.end()) {
      out.outcome = UndoOutcome::kChangedSince;
      out.detail = "its record in area " + std::to_string(pair_.inArea) + " changed meanwhile";
      return;
    }
    const std::string second = where(pair_.inArea, secondDir_);
    switch (file->outcome) {
    case MoveOutcome::kMoved:
      break; // as told
    // Still counts as a change, as the outcome stays and only the detail grows.
    case MoveOutcome::kOriginalKept:
      out.detail += "; the copy left in " + secondDir_ + " could not be deleted";
      break;
    case MoveOutcome::kNameTaken:
      out.outcome = UndoOutcome::kNameTaken;
      out.detail = "the directory or base of area " + std::to_string(pair_.outArea) +
                   " holds the name; the file stays in " + second;
      break;
    case MoveOutcome::kNoFile:
      out.outcome = UndoOutcome::kFileGone;
      out.detail = "the file is not in " + second;
      break;
    case MoveOutcome::kTargetFull:
      fail("area " + std::to_string(pair_.outArea) + " holds as many files as a base can");
      break;
    case MoveOutcome::kNotMoved:
      fail("the file could not be moved; it stays registered in " + second);
      break;
    // When the entry is undone again with the name still in neither base, plan() gives it
    // kInNeither and it is registered from the history.
    case MoveOutcome::kNotMovedUnlisted:
    case MoveOutcome::kNotRegistered:
      fail("registered in neither area, its record in the history: undo this entry again");
      break;
    }
  }

  // Both sides end undone: a side no entry of this undo reversed (all as it was, or taken back
  // on the other side only) gets an empty one, unless something is left that cannot be undone
  // yet and nothing was.
  void markBothSides() {
    // With 2 failures and no change neither side is marked, so a later undo can try again; with 2
    // failures and 1 change both are.
    if (report_.failures() > 0 && report_.changes() == 0)
      return;
    for (const auto &[area, id] :
         {std::pair{pair_.outArea, pair_.out.id}, std::pair{pair_.inArea, pair_.in.id}}) {
      // Read after the steps before, so entries they have just appended are seen and a side does
      // not get a second one.
      const std::vector<uint64_t> undone = UndoneEntries(ReadHistory(dos_, dataDir_, area).entries);
      if (std::binary_search(undone.begin(), undone.end(), id))
        continue;
      // Has no records, so RoleOf() gives it kNone and it is not taken for a side of a move.
      HistoryEntry mark;
      mark.kind = "undo";
      mark.action = request_.action;
      mark.undoes = id;
      const std::optional<uint64_t> written = AppendHistory(dos_, dataDir_, area, mark);
      const unsigned asked = pair_.askedOut ? pair_.outArea : pair_.inArea;
      if (written && area == asked && !report_.historyId)
        report_.historyId = written;
      // Once something was changed, a missing mark is no refusal, since that would make UndoMove
      // drop the records that tell of the change.
      if (!written && area == asked && report_.changes() == 0) {
        report_.refusal = UndoRefusal::kHistoryNotWritten;
        report_.ioResult = dos_.lastIoResult;
      }
    }
  }

  void notify(UndoStep step) const {
    // Calling an empty std::function throws, and the callback is optional.
    if (request_.onStep)
      request_.onStep(step);
  }

  bbsdata::Board &board_;
  dos::Dos &dos_;
  std::string dataDir_;
  const UndoRequest &request_;
  const MovePair &pair_;
  UndoReport &report_;
  const PlainUndo &plainUndo_;
  // One of the two entries inside pair_, not a copy.
  const HistoryEntry &asked_;
  bbsdata::Board first_;  // working: the area the files left
  bbsdata::Board second_; // working: the area they reached
  std::string firstDir_, secondDir_;
  std::vector<PlannedRecord> firstNow_, secondNow_;
  std::vector<Line> lines_;
  // The undo entries moveBack() wrote, by area.
  std::map<unsigned, uint64_t> written_;
};

} // namespace

std::optional<MovePair> FindMovePair(bbsdata::Board &board,
                                     const std::vector<HistoryEntry> &history,
                                     const HistoryEntry &entry) {
  const Role role = RoleOf(entry);
  if (role == Role::kNone)
    return std::nullopt;
  PairFinder finder(board, history);
  const std::optional<PairFinder::Found> other = finder.partner(entry);
  if (!other)
    return std::nullopt;
  MovePair pair;
  pair.askedOut = role == Role::kOut;
  const unsigned here = board.working.currentArea;
  pair.outArea = pair.askedOut ? here : other->area;
  pair.inArea = pair.askedOut ? other->area : here;
  // Copied, because the other entry lies in the finder's cache and goes with it on return.
  pair.out = pair.askedOut ? entry : *other->entry;
  pair.in = pair.askedOut ? *other->entry : entry;
  return pair;
}

std::optional<UndoReport> UndoMove(bbsdata::Board &board, const UndoRequest &request,
                                   const MovePair &pair, UndoReport attempt, bool onlyIfChanges,
                                   const PlainUndo &plain) {
  // The undoer holds `attempt` by reference, so all it reports lands in the object returned below.
  MoveUndoer undoer(board, request, pair, attempt, plain);
  if (!undoer.read()) {
    attempt.refusal = UndoRefusal::kBaseCannotBeOpened;
    attempt.ioResult = board.dos.lastIoResult;
    return attempt;
  }
  undoer.plan();
  if (onlyIfChanges && !undoer.changesAnything())
    return std::nullopt;
  // As for every entry: one with something that cannot be undone yet and nothing that can is
  // left for a later undo, and one undone before with nothing left is only told.
  if (request.dryRun || (!undoer.changesAnything() && attempt.failures() > 0) ||
      (!undoer.changesAnything() && attempt.undoneBy != 0))
    return attempt;
  // Also reached when all is as it was and the entry was not undone before: nothing moves, and
  // both sides are just marked as undone.
  undoer.apply();
  // On a refusal the lines would tell of outcomes the undo does not stand for, so only the refusal
  // and its error are returned.
  if (attempt.refusal != UndoRefusal::kNone)
    attempt.records.clear();
  return attempt;
}

} // namespace cvfb::maintenance
