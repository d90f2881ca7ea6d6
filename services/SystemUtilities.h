// Thin services over the operating system that the library shares: the trace log,
// the user's name, system error texts, temporary files and the folder browser's
// callback.
#pragma once

#include <ctime>
#include <string>

#include "platform/gui/FolderBrowser.h"

namespace quelbar {

// Whether the configuration switches tracing on ("ZYRTRC" is "ON"); asked anew each call.
bool IsTracing();

// Appends one line to the file "TRACE" in the scratch folder when tracing is on. A
// line that cannot be written is lost without a word: tracing must never disturb the
// caller. The file is created readable and writable by the user only, and used only
// while it stays so: a regular file of the user's own, with one name; anything else
// (a FIFO, a link, a file others may read) gets no line and never blocks the caller.
// The message is written as it is, never read as a format.
void Trace(const char* category, const char* message);

// One trace line for the given local time: " d.mm.yyyy hh:mm:ss category:message"
// and a line feed, the day right-aligned in two places and the category padded to
// eight characters. Null texts count as empty; a line feed or carriage return inside
// a text is written as "\n" or "\r", so that every line is one call's.
std::string FormatTraceLine(const std::tm& localTime, const char* category, const char* message);

// The name of the user the process runs as; "unknown" when it cannot be read.
std::string CurrentUserName();

// The system's text for an error number; "" when the system has none for it.
std::string ErrorText(int errorNumber);
// ErrorText of errno, which must still hold the failure's number.
std::string LastErrorText();

// The temporary folder ($TMPDIR, else /tmp) with a trailing "/"; "" when it is not an
// absolute path.
std::string TempPath();

// Creates an empty file of a new unique name "<up to three characters of prefix>
// <six characters>.TMP" in folder, readable and writable by the user only, and
// returns its path. "" when folder or prefix is empty, the prefix holds a "/", or the
// file cannot be created.
std::string TempFileName(const std::string& folder, const std::string& prefix);

// The folder the folder browser preselects, read by BrowseFolderCallback.
extern std::string BrowseInitialFolder;

// The folder browser's callback: preselects BrowseInitialFolder when the browser
// opens and shows the selected folder as its status text. Always 0.
int BrowseFolderCallback(gui::FolderBrowserWindow* window, unsigned message, const void* parameter,
                         long userData);

// Runs the folder browser with title, preselecting initialFolder. True with folder
// set when the user chose one; false after Cancel or without a GUI.
bool BrowseForFolder(const std::string& title, const std::string& initialFolder, std::string& folder);

}  // namespace quelbar
