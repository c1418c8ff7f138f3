#pragma once
// Records appended to several sequential files of one directory as one change: after a stop at
// any moment (kill -9, a power cut) either every file holds its records or none of them does.
//
// On an installation whose files live in a database, the appends are one transaction of it and
// no journal is written. Otherwise:
//
// A sequential file is a plain file, so no database transaction can cover it; a small rollback
// journal does instead. Before the first append, the journal "APPEND.JNL" is written beside the
// files: each file's name and its size before the change. It is built as a work file and
// renamed into place after a sync, so it is whole or absent. Then the records go to each file,
// each file is synced at its close, and the journal is deleted (and the directory synced): that
// deletion is the moment of commit. A journal found later is the remains of a change that never
// finished: recover_appends cuts each file it names back to its recorded size and deletes it.
//
// One such change at a time runs in a directory: each holds the lock file "APPEND.LCK" for its
// whole length, and holds each of its files against other appenders (hold_appends) until it is
// closed. A journal is only ever recovered under that lock, so a live change of another
// terminal is never taken back: each change first recovers a journal it finds (a stopped run's),
// and the session recovers one at its start when no change is under way (runtime/session.h), so
// that readers (the posting run, the print of the saved forms) do not see half a change. A file
// that has grown past the change's block since (another terminal appended to it after the stop)
// is not cut: that would lose the other records. A file that is no longer than its recorded size is
// left alone: nothing of the change reached it. The work file of a journal that was stopped
// while being written is removed too.
//
// A failure (an open, a write, a close, the journal itself) takes every file back to its size
// before the change and gives the failing file and status; the files then hold what they held.
//
// Every operation goes through the fault point (runtime/fault_point.h): the journal's open,
// writes and close, each file's open, write and close, the journal's delete and the directory's
// sync; in a recovery, each cut (set_file_size, sync_to_disk), the delete and the sync.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.h"
#include "runtime/record_file.h"

namespace krv {

inline constexpr const char* APPEND_JOURNAL = "APPEND.JNL";

// The files a change may take records to, the only ones a journal may name: the claim work
// files and the transaction file of a saved claim. A journal naming any other file is damaged
// and cuts nothing; a file of the change is cut back only as a regular file, never through a
// symbolic link.
inline constexpr std::string_view APPEND_GROUP_FILES[] = {"BILLINS.DAT", "FORMPRNT.DAT", "ARTRANS.DAT"};

struct Append {
    SequentialFile* file;
    std::string records;  // whole records back to back; empty: nothing for this file
};

// Appends each block to its file (each file opened for extend, written as one and closed) as
// one change. The files must be in one directory, where the journal goes; none of them may be
// open. Returns the first failure; the files are then as they were.
FileFailure append_group(const std::vector<Append>& appends);

// Takes back the change of a journal left in dir by a stopped append, if there is one. A
// failure (a journal that cannot be read or is damaged, a file that cannot be cut back) leaves
// the journal for the next try and names the file.
FileFailure recover_appends(const std::filesystem::path& dir);

}  // namespace krv
