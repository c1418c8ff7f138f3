#pragma once
// The way indexed and relative files reach the disk when they change under their journal: the
// system's own SQLite file layer, but for the rollback journal, whose many small writes (for
// each page a change first touches: its number, the page, a checksum) are gathered and handed
// to the file in large ones. A batch that changes a record here and there journals a page for
// each, and made three system calls a page for it. The journal's bytes, and when they are synced,
// are as before: gathered writes reach the file before every sync, read, size query, truncation
// and close of the journal (SQLite trusts a journal only once it is synced, and syncs it before
// any page of the file is overwritten), and a write that fails then fails that operation.
// A journal deleted at the end of a commit loses its name at once, as before; its pages and
// blocks are freed on a thread of its own (a few milliseconds for a journal of some thousand
// pages), so that the run goes on meanwhile.
namespace krv::sqlite_file {

// The name to open a database with (sqlite3_open_v2's zVfs); nullptr, the default, when it
// could not be set up.
const char* gathering_vfs();

}  // namespace krv::sqlite_file
