// The hot key's save-log command: asks for a file with a save dialog
// ("Logfile (*.crp)", default extension "crp", proposed
// "<host executable's folder>/calyranuf.CRP"), empties the ring buffer into
// that file through a file output of level 255 (so the file starts with the
// output's banner, and a ".crp" name gives the encrypted file, written with
// the logger's password), and tells the user with message 92.
//
// The file is written under a temporary name beside the chosen one and put
// in place only when it is complete, so a confirmed replacement replaces the
// old file (it is never merged into the new one), and the output never
// shares its working file with another output, such as the logger's own
// file output or one left by a crash. A save that fails is reported with the
// framework's error box and leaves no file and no unencrypted copy behind;
// message 92 is shown only when the file exists.
//
// Cancelling the dialog does nothing: the ring buffer keeps its content.
// Runs on the UI thread; the ring buffer is emptied under its own lock while
// other threads go on logging.
#pragma once

#include <string>

#include "basic_log/LogOutRingBuffer.h"
#include "nuf/KxLogger.h"

// The dialog's filter and the options it is shown with.
inline constexpr const char* kSaveLogFilter = "Logfile (*.crp)|*.crp||";
inline constexpr const char* kSaveLogExtension = "crp";

// With the logger's ring buffer and password.
void SaveLogCommand(CKxLogger& logger);
// The same with the parts given; defaultFile is the name the dialog proposes.
void SaveLogCommand(C_BasicLog_LogOut_RingBuffer& ringBuffer, const std::string& password,
                    const std::string& defaultFile);
// "<folder of the host executable>/calyranuf.CRP".
std::string DefaultSaveLogFile();
