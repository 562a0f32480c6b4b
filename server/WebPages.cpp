/*
 * Registers handlers that answer with small Dutch HTML pages, all wrapped by Page() and sent by
 * Html(). The login handler checks the posted name and password against Records, creates a session
 * there and gives its id to the browser in a cookie. On later requests CookieUser() turns that
 * cookie back into a user name for the home and login pages. The handlers hold a reference to
 * Records, which therefore has to outlive the server's request handling.
 */
#include "server/WebPages.h"

#include <httplib.h>

#include "server/PasswordHash.h"
#include "server/Records.h"
#include "server/ReplyXml.h"

namespace kvserver {
namespace {

const char kCookie[] = "klipvaart_session";

// The title is escaped here, in both places it appears, but content is inserted as it stands.
// Callers must escape any user text they put into it, as the handlers below do with EscapeHtml().
std::string Page(const std::string& title, const std::string& content) {
    return "<!DOCTYPE html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
           " - Klipvaart</title></head>\n<body>\n<header><a href=\"/\">Klipvaart</a></header>\n<main>\n<h1>" +
           EscapeHtml(title) + "</h1>\n" + content +
           "</main>\n<footer><a href=\"/users/login\">Inloggen</a> | <a href=\"/signup/user\">Aanmelden</a> | "
           "<a href=\"/frontend/forgot_password\">Wachtwoord vergeten</a> | "
           "<a href=\"/page_templates/show/8\">Help</a></footer>\n</body></html>\n";
}

// Fills in the name again after a failed login, escaped because it lands inside an attribute. The
// password field stays empty.
std::string LoginForm(const std::string& login) {
    return "<form method=\"post\" action=\"/users/login\">\n"
           "<label>Gebruikersnaam <input name=\"login\" value=\"" +
           EscapeHtml(login) +
           "\"></label>\n<label>Wachtwoord <input type=\"password\" name=\"password\"></label>\n"
           "<input type=\"submit\" name=\"commit\" value=\"Inloggen\">\n</form>\n";
}

// The user of the browser's session cookie, or empty.
std::string CookieUser(const httplib::Request& req, Records& records) {
    std::string cookies = req.get_header_value("Cookie");
    std::string key = std::string(kCookie) + "=";
    size_t at = cookies.find(key);
    // Accepts a match only at the start of the header or after a space or semicolon. In
    // "xklipvaart_session=1; klipvaart_session=ab" the first hit follows an x and is skipped; the
    // second follows a space, so the id is "ab".
    while (at != std::string::npos && at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
        at = cookies.find(key, at + 1);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    // For the last cookie find() returns npos; npos - start is then a very large count, which
    // substr() cuts to the end of the string.
    std::string id = cookies.substr(start, cookies.find(';', start) - start);
    std::string user;
    // Any state other than kValid counts as not logged in, whatever FindSession() left in user.
    return records.FindSession(id, user) == SessionState::kValid ? user : "";
}

void Html(httplib::Response& res, int status, const std::string& page) {
    res.status = status;
    res.set_content(page, "text/html; charset=utf-8");
}

}  // namespace

void RegisterWebPages(httplib::Server& http, Records& records, int64_t sessionLifetimeMs) {
    http.Get("/", [&records](const httplib::Request& req, httplib::Response& res) {
        std::string user = CookieUser(req, records);
        std::string who = user.empty() ? "<p>Je bent niet ingelogd. <a href=\"/users/login\">Inloggen</a></p>\n"
                                       : "<p>Ingelogd als <strong id=\"user\">" + EscapeHtml(user) + "</strong></p>\n";
        Html(res, 200, Page("Welkom bij Klipvaart", who + "<p>Deel je video's met de hele wereld.</p>\n"));
    });

    // Kept in a variable because the same handler serves both GET and POST. The lifetime is
    // captured by value, since the parameter is gone once RegisterWebPages() returns.
    auto login = [&records, sessionLifetimeMs](const httplib::Request& req, httplib::Response& res) {
        // Query parameters and a posted form both land in the parameters.
        std::string name = req.get_param_value("login"), password = req.get_param_value("password");
        // The plain form is shown only when both fields are empty. With just one of them, as in
        // ?login=anna, the request counts as a login attempt and ends in the 401 below.
        if (name.empty() && password.empty()) {
            std::string user = CookieUser(req, records);
            std::string who = user.empty() ? "" : "<p>Ingelogd als <strong id=\"user\">" + EscapeHtml(user) +
                                                      "</strong></p>\n";
            Html(res, 200, Page("Inloggen", who + LoginForm("")));
            return;
        }
        auto hash = records.PasswordHashOf(name);
        // The order matters: *hash may be read only after the test that a hash was found. An
        // unknown name, an empty password and a wrong password all get the same message.
        if (!hash || password.empty() || !CheckPassword(password, *hash)) {
            Html(res, 401,
                 Page("Inloggen", "<p class=\"error\">Onjuiste gebruikersnaam of wachtwoord.</p>\n" + LoginForm(name)));
            return;
        }
        std::string session = records.CreateSession(name, sessionLifetimeMs);
        // Path=/ makes the browser send the cookie to the home page too, not just below /users.
        // There is no Expires or Max-Age, so the browser keeps it for its own session, while the
        // lifetime passed to CreateSession() is held on the server's side.
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + session + "; Path=/; HttpOnly; SameSite=Lax");
        Html(res, 200,
             Page("Ingelogd", "<p>Ingelogd als <strong id=\"user\">" + EscapeHtml(name) +
                                  "</strong></p>\n<p><a href=\"/\">Naar de startpagina</a></p>\n"));
    };
    http.Get("/users/login", login);
    http.Post("/users/login", login);

    http.Get("/signup/user", [](const httplib::Request&, httplib::Response& res) {
        Html(res, 200,
             Page("Aanmelden",
                  "<form method=\"post\" action=\"/signup/user\">\n<label>Gebruikersnaam <input name=\"login\"></label>\n"
                  "<label>E-mail <input name=\"email\"></label>\n<label>Wachtwoord <input type=\"password\" "
                  "name=\"password\"></label>\n<input type=\"submit\" name=\"commit\" value=\"Aanmelden\">\n</form>\n"));
    });
    // The posted fields are not read and no account is created; the reply is a fixed text.
    http.Post("/signup/user", [](const httplib::Request&, httplib::Response& res) {
        Html(res, 200,
             Page("Aanmelden", "<p>Aanmelden is op deze testdienst gesloten: accounts maakt de beheerder aan.</p>\n"));
    });

    http.Get("/frontend/forgot_password", [](const httplib::Request&, httplib::Response& res) {
        Html(res, 200,
             Page("Wachtwoord vergeten",
                  "<form method=\"post\" action=\"/frontend/forgot_password\">\n<label>E-mail <input "
                  "name=\"email\"></label>\n<input type=\"submit\" name=\"commit\" value=\"Versturen\">\n</form>\n"));
    });
    // The posted address is ignored: the same text is returned for every request, and this handler
    // sends no mail.
    http.Post("/frontend/forgot_password", [](const httplib::Request&, httplib::Response& res) {
        Html(res, 200,
             Page("Wachtwoord vergeten",
                  "<p>Als er een account bij dit adres hoort, is er een e-mail met instructies verstuurd.</p>\n"));
    });

    http.Get("/page_templates/show/8", [](const httplib::Request&, httplib::Response& res) {
        Html(res, 200,
             Page("Help bij het uploaden",
                  "<p>Video's uploaden kan vanuit je montageprogramma: kies Klipvaart, log in en geef een titel, "
                  "een beschrijving, tags en een categorie op.</p>\n"));
    });
}

}  // namespace kvserver
