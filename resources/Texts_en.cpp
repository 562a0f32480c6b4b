// English texts of the language resource library calyranuf-en.
#include <iterator>

#include "resources/LanguageTexts.h"
#include "resources/ResourceIds.h"

namespace {

// In the details texts %08lx pads the code to eight hex digits, so 5 prints as 0x00000005, and the
// l in it and in %ld matches the long-sized arguments. A literal percent sign in a message with
// arguments would have to be written %%.
const KxResourceString kMessages[] = {
    {IDS_NUF_ERROR_DEFAULT, "The Klipvaart upload ran into an error."},
    {IDS_APPLICATION_NAME, "Klipvaart Upload"},
    {IDS_XML_ERROR, "An XML document could not be read or written."},
    {IDS_XML_PARSER_MISSING,
     "No usable XML parser is installed on this computer. The download page of the parser opens "
     "next; please install it and try again."},
    {IDS_SERVER_REJECTED, "The Klipvaart server turned the request down:\n%s"},
    {IDS_NUF_ERROR_DETAILS, "Version %s, error 0x%08lx in %s, line %ld"},
    {IDS_LOG_SAVED, "The recent log has been saved."},
    {IDS_UPLOAD_PROGRESS, "Uploading to Klipvaart: %s"},
    {IDS_UPLOAD_PROGRESS_DETAILS, "%s: %s of %s sent, %s left"},
    {IDS_ERROR_DEFAULT, "An unexpected error occurred."},
    {IDS_ERROR_DETAILS, "Version %s, code 0x%08lx in %s, line %ld"},
    {IDS_OFFLINE,
     "This computer is not connected to the internet.\n"
     "Choose Retry after connecting, Ignore to go on anyway, or Abort to stop."},
    {IDS_LOGIN_NOTE, "Sign in with your Klipvaart user name and password."},
};

}  // namespace

// The count is taken from the array, 13 entries now, so adding a message needs no second edit.
// LanguageTexts.h must stay included: its extern declaration gives this const object external
// linkage, without which LanguageLibrary.cpp could not link to it.
const LanguageTexts kLanguageTexts = {
    kMessages,
    static_cast<std::uint32_t>(std::size(kMessages)),
    {"Klipvaart", "Do not show this again", "Close"},
    {"Internet settings", "Transfer buffer (KB):", "bytes", "Connection retries:",
     "Connect time-out (ms):", "Progress interval (ms):", "Receive time-out (ms):",
     "Check secure (https) sites once in the browser first", "OK", "Cancel"},
};
