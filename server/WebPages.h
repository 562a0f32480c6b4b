// The service's web pages that the plug-in opens in a browser: the home
// page, the login page (login, password and commit as query parameters or a
// posted form; it shows who is logged in and sets a session cookie), the
// sign-up page, the forgotten-password page and the help page
// /page_templates/show/8. Handlers run on the HTTP library's worker threads.
#pragma once

#include <cstdint>

namespace httplib {
class Server;
}

namespace kvserver {

class Records;

void RegisterWebPages(httplib::Server& http, Records& records, int64_t sessionLifetimeMs);

}  // namespace kvserver
