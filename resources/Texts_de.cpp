// German texts of the language resource library calyranuf-de.
#include <iterator>

#include "resources/LanguageTexts.h"
#include "resources/ResourceIds.h"

namespace {

// The placeholders must keep the order and types of the arguments listed in ResourceIds.h, because
// the compiler cannot check these table strings against a call. In the progress line the four %s
// take file name, bytes done, bytes expected and remaining time, so a rewording may move the words
// around them but not the values.
const KxResourceString kMessages[] = {
    {IDS_NUF_ERROR_DEFAULT, "Beim Hochladen zu Klipvaart ist ein Fehler aufgetreten."},
    {IDS_APPLICATION_NAME, "Klipvaart Upload"},
    {IDS_XML_ERROR, "Ein XML-Dokument konnte nicht gelesen oder geschrieben werden."},
    {IDS_XML_PARSER_MISSING,
     "Auf diesem Computer ist kein verwendbarer XML-Parser installiert. Als Nächstes öffnet sich "
     "die Download-Seite des Parsers; bitte installieren Sie ihn und versuchen Sie es erneut."},
    {IDS_SERVER_REJECTED, "Der Klipvaart-Server hat die Anfrage abgelehnt:\n%s"},
    {IDS_NUF_ERROR_DETAILS, "Version %s, Fehler 0x%08lx in %s, Zeile %ld"},
    {IDS_LOG_SAVED, "Das aktuelle Protokoll wurde gespeichert."},
    {IDS_UPLOAD_PROGRESS, "Hochladen zu Klipvaart: %s"},
    {IDS_UPLOAD_PROGRESS_DETAILS, "%s: %s von %s gesendet, noch %s"},
    {IDS_ERROR_DEFAULT, "Ein unerwarteter Fehler ist aufgetreten."},
    {IDS_ERROR_DETAILS, "Version %s, Code 0x%08lx in %s, Zeile %ld"},
    {IDS_OFFLINE,
     "Dieser Computer ist nicht mit dem Internet verbunden.\n"
     "Wählen Sie „Wiederholen“, sobald die Verbindung steht, „Ignorieren“, um trotzdem "
     "fortzufahren, oder „Abbrechen“."},
    {IDS_LOGIN_NOTE, "Melden Sie sich mit Ihrem Klipvaart-Benutzernamen und Ihrem Passwort an."},
};

}  // namespace

// Filled by position, and the dialog fields are all plain strings, so two swapped texts would
// still compile. The progress interval stands before the receive time-out here, although the
// dialog shows them the other way round.
const LanguageTexts kLanguageTexts = {
    kMessages,
    static_cast<std::uint32_t>(std::size(kMessages)),
    {"Klipvaart", "Nicht mehr anzeigen", "Schließen"},
    {"Interneteinstellungen", "Übertragungspuffer (KB):", "Bytes", "Verbindungsversuche:",
     "Verbindungs-Zeitlimit (ms):", "Fortschrittsintervall (ms):", "Empfangs-Zeitlimit (ms):",
     "Sichere (https-)Seiten zuerst einmal im Browser prüfen", "OK", "Abbrechen"},
};
