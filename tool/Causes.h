// The one text of each cause a bmptool command can fail for: every command
// that meets a cause says it in the same words, so a person (or a script)
// learns one message per mistake.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// "bmptool <command>: <message>" on standard error; returns 1, the exit
// status of a failure.
int ReportFailure(const std::string& command, const std::string& message);

// Why a file to be read cannot be opened, in the words of the module's
// code for it and the system's reason ("cannot open the file: No such file
// or directory (code -10)"); "" when it opens. A folder opens on Linux and
// then fails to read, which would read as a damaged file: it is refused
// here with the system's "Is a directory".
std::string InputProblem(const std::string& path);
// That reason for the system's errno code.
std::string OpenFailureText(int code);
// The same for a file that a command may also create (a page edit's FILE):
// a missing file is no problem.
std::string ExistingInputProblem(const std::string& path);

// A page listing of an empty file.
extern const char kEmptyIconFile[];

// "page 5 is out of range: the file has 3 pages".
std::string PageOutOfRange(int32_t page, int64_t pages);
// Reads a page number given as name ("--page", "N"): a whole number from 1
// that fits 32 bits. "" when taken, else the usage error; other names what
// else the option takes ("'all'"), or is nullptr.
std::string TakePageNumber(const std::string& name, const std::string& value, int32_t* page,
                           const char* other = nullptr);

// Reads --depth: a depth some format is written at (1, 4, 8, 16, 24 or 32);
// whether the chosen format takes it is the save's to say (SavedDepths).
// "" when taken, else the usage error.
std::string TakeDepth(const std::string& value, int32_t* bits);
// The depths a format (a FMT_ code) is written at, in words ("1, 4, 8, 24
// or 32 bits"), from the kit's format table.
std::string SavedDepths(int32_t format);
// The format's name in messages: "BMP", "ICO", "PNG", ...
std::string FormatInMessages(int32_t format);

// Reads --hotspot X,Y (0 to most each: a point of a page is at most 255, of
// a picture to be scaled 65535), *given whether it was taken; "" when taken,
// else the usage error.
std::string TakeHotspot(const std::string& value, uint16_t* x, uint16_t* y, bool* given, int32_t most = 255);
// --hotspot for a page edit of an icon file (or a new file not named .cur).
extern const char kHotspotOnIcon[];
// "" when x,y lies on a width x height cursor page, else why not.
std::string HotspotRefusal(int64_t x, int64_t y, int64_t width, int64_t height);

// A command that edits or writes FILE by name refuses '-' for it: what
// does ("pages delete edits FILE in place") and why not "standard input or output".
std::string StandardStreamRefusal(const std::string& what);

// Whether a picture of width x height becomes an icon page only as PNG: a
// side of 256 (a classic page holds at most 255 x 255), neither above.
bool IsPngPageSize(int64_t width, int64_t height);

// The extension of a path's last name, in lower case ("" when none).
std::string ExtensionOf(const std::string& path);
// path with suffix before its extension ("a.png", "-2": "a-2.png"), or at
// its end when it has none: the names of one output's several files.
std::string PathWithSuffix(const std::string& path, const std::string& suffix);
// A command that writes one kind of file refuses an OUT whose extension
// names another kind bmptool knows (.bmp, .dib, .ico, .cur, .png): the file
// would not be what its name says. writes is what the command makes, in
// words, and takes the extensions it makes; any other extension, or none, is
// the user's choice. "" when OUT may be written.
std::string OutputKindRefusal(const std::string& out, const char* writes, const std::vector<std::string>& takes);
