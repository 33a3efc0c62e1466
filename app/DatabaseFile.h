// The Bible database file on this platform: where a fixed drive path lives,
// which engine format a file holds, and loading it into the in-memory engine
// (a Jet file through the reader process of JetReader.h).
#pragma once

#include <string>

#include "platform/Exception.h"
#include "platform/Text.h"

struct sqlite3;

namespace vl {

// Any failure of the database layer: a missing or damaged file, bad SQL, an
// unknown parameter or field. Carries the engine's message.
VL_DECLARE_EXCEPTION(EDatabaseError, Exception);

// The folder standing for the drive root of fixed paths: $VERSALUME_ROOT when
// set and not empty, else $XDG_DATA_HOME, else ~/.local/share.
std::string DriveRoot();

// Maps a drive path such as "C:\Versalume\biblia_nvi.mdb" onto this platform:
// the drive letter and colon become DriveRoot(), backslashes become slashes.
// A path without a drive letter is returned with its backslashes turned.
std::string MapDrivePath(StringView windowsPath);

enum class TDbFormat { dfJet, dfSqlite, dfUnknown };

// Recognises a file by its first bytes (at least 20 are needed).
TDbFormat DetectDbFormat(std::string_view header);

// The message for a file that holds no database this program reads.
String UnrecognisedFormat(const std::string& path);

// The first bytes of the file at `path` (fewer when it is shorter). Only a
// regular file is read: a missing file, a directory, a FIFO or a device
// raises EDatabaseError naming it, without waiting.
std::string ReadDatabaseHeader(const std::string& path);

// Opens the file at `path` (already mapped), checks its format and loads it
// into the empty in-memory database `db`. Raises EDatabaseError. Returns the
// first warning the Jet reader gave ("" for none).
std::string LoadDatabaseFile(const std::string& path, sqlite3* db);

}  // namespace vl
