/* Numbers of the resources the module reads from its language resource
 * library: message texts (IDS_), dialog templates (IDD_) with their controls
 * (IDC_) and bitmaps (IDB_). A language library must carry every one of them
 * under these numbers; messages with arguments must take exactly the
 * arguments listed, in that order (printf style). Plain C, so a library may be
 * written in C.
 */
#ifndef KX_RESOURCES_RESOURCE_IDS_H
#define KX_RESOURCES_RESOURCE_IDS_H

enum KxMessageId {
    IDS_NUF_ERROR_DEFAULT = 2,   /* no arguments: default text of a framework error */
    IDS_APPLICATION_NAME = 4,    /* no arguments: caption of the module's message boxes */
    IDS_XML_ERROR = 71,          /* no arguments: an XML operation failed */
    IDS_XML_PARSER_MISSING = 76, /* no arguments: shown before the parser's download page opens */
    IDS_SERVER_REJECTED = 79,    /* "%s": the server's reply or result text */
    IDS_NUF_ERROR_DETAILS = 85,  /* "%s" version, "0x%08lx" code (unsigned long),
                                    "%s" source file name, "%ld" source line (long) */
    IDS_LOG_SAVED = 92,          /* no arguments: the recent log was saved */
    IDS_UPLOAD_PROGRESS = 97,    /* "%s": the text built from IDS_UPLOAD_PROGRESS_DETAILS */
    IDS_UPLOAD_PROGRESS_DETAILS = 98, /* "%s" file name, "%s" bytes done, "%s" bytes expected,
                                         "%s" remaining time */
    IDS_ERROR_DEFAULT = 99,           /* no arguments: default text of an error */
    IDS_ERROR_DETAILS = 100,          /* as IDS_NUF_ERROR_DETAILS */
    IDS_OFFLINE = 125,                /* no arguments: offline; asked with Abort, Retry, Ignore */
    IDS_LOGIN_NOTE = 128              /* no arguments: note shown in the host's login dialog */
};

enum KxDialogId {
    IDD_BROWSER = 12220,        /* the browser dialog */
    IDC_BROWSER_FRAME = 12221,  /* place of the browser window */
    IDC_BROWSER_STATUS = 12222, /* text line below the browser */
    IDC_BROWSER_SECURE = 12223, /* picture shown while the page is https */
    IDC_BROWSER_CHECK = 12285,  /* check box (hidden by the module) */
    IDC_BROWSER_CLOSE = 8,      /* the close button (the IDCLOSE answer) */

    IDD_INTERNET_SETTINGS = 12270, /* the internet settings dialog */
    IDC_BUFFER_SLIDER = 12283,     /* buffer size in KB, 2 to 64 */
    IDC_BUFFER_SIZE = 12284,       /* buffer size in bytes, shown only */
    IDC_RETRIES = 12288,           /* connect retries */
    IDC_TIMEOUT = 12289,           /* connect time-out, ms */
    IDC_CALLBACK_TIMEOUT = 12291,  /* minimum interval of progress notifications, ms */
    IDC_VERIFY_HTTPS = 12292,      /* check box: one-time https check */
    IDC_RECEIVE_TIMEOUT = 12294,   /* receive time-out, ms */
    IDC_SETTINGS_OK = 1,           /* the IDOK answer */
    IDC_SETTINGS_CANCEL = 2        /* the IDCANCEL answer */
};

enum KxBitmapId {
    IDB_SECURE = 12212 /* padlock shown while the page is https */
};

#endif /* KX_RESOURCES_RESOURCE_IDS_H */
