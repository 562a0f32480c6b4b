/*
 * Turns the service's calls into HTTP requests and its XML answers into Rsp values. Call,
 * CreateAsset and Upload build their URL with Query, send it through the one http_ client and hand
 * status and body to ParseRsp; without an answer they return a default Rsp, whose httpStatus is 0.
 * Login is a Call reduced to its result, while Admin and AdminPost bypass the XML reading. The
 * session id from Login is not kept here, so the caller passes it to each later request.
 */
#include "ServiceClient.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <openssl/evp.h>

#include <csignal>
#include <memory>

namespace kxtest {
namespace {

// Returns the content of the first match only. A missing node and an empty one both give "", so
// callers cannot tell them apart.
std::string XPathText(xmlXPathContext* ctx, const char* path) {
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> obj(
        xmlXPathEvalExpression(BAD_CAST path, ctx), xmlXPathFreeObject);
    if (!obj || !obj->nodesetval || obj->nodesetval->nodeNr == 0) return "";
    xmlChar* text = xmlNodeGetContent(obj->nodesetval->nodeTab[0]);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    // libxml2 allocated the text, so it is released here, after out has taken its own copy.
    xmlFree(text);
    return out;
}

}  // namespace

Rsp ParseRsp(int httpStatus, const std::string& body) {
    Rsp r;
    r.httpStatus = httpStatus;
    r.body = body;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    // Status and body are already set, so a test can still print an answer that is not XML.
    if (!doc) return r;
    r.wellFormed = true;
    // Declared after doc so that it is destroyed before it: the context refers to the document.
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc.get()),
                                                                          xmlXPathFreeContext);
    r.stat = XPathText(ctx.get(), "/rsp/@stat");
    r.method = XPathText(ctx.get(), "/rsp/method");
    r.result = XPathText(ctx.get(), "/rsp/result");
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> list(
        xmlXPathEvalExpression(BAD_CAST "/rsp/categories/category", ctx.get()), xmlXPathFreeObject);
    if (list && list->nodesetval)
        for (int i = 0; i < list->nodesetval->nodeNr; ++i) {
            xmlNode* node = list->nodesetval->nodeTab[i];
            xmlChar* id = xmlGetProp(node, BAD_CAST "id");
            xmlChar* title = xmlNodeGetContent(node);
            // An entry such as <category id="7">Reizen</category> becomes {"7", "Reizen"}, in
            // document order; a missing id becomes "".
            r.categories.emplace_back(id ? reinterpret_cast<const char*>(id) : "",
                                      title ? reinterpret_cast<const char*>(title) : "");
            xmlFree(id);
            xmlFree(title);
        }
    return r;
}

// Both arguments go in as they stand, so markup characters in title must already be escaped; extra
// can hold whole elements.
std::string MetadataDocument(const std::string& title, const std::string& extra) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<asset>\n\t<title>" + title +
           "</title>\n\t<description>A test clip</description>\n" + extra + "\t<tags>test,clip,</tags>\n</asset>\n";
}


ServiceClient::ServiceClient(int port) : http_("127.0.0.1", port) {
    // A server that answers before it read a whole body closes the
    // connection; the client's next write must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    http_.set_read_timeout(30, 0);
    http_.set_keep_alive(false);
}

// The map yields keys in sorted order: session "a b" and method "logout" give
// "method=logout&session=a%20b". Only values are encoded, so keys must be plain names.
std::string ServiceClient::Query(const std::map<std::string, std::string>& params) {
    std::string q;
    for (const auto& [k, v] : params) {
        if (!q.empty()) q += '&';
        q += k + "=" + httplib::detail::encode_query_param(v);
    }
    return q;
}

Rsp ServiceClient::Call(const std::string& method, const std::map<std::string, std::string>& params) {
    auto all = params;
    // Replaces a "method" entry that params may already hold.
    all["method"] = method;
    auto res = http_.Get("/api/endpoint?" + Query(all));
    return res ? ParseRsp(res->status, res->body) : Rsp{};
}

std::string ServiceClient::Login(const std::string& user, const std::string& password) {
    Rsp r = Call("login", {{"username", user}, {"password", password}});
    return r.Ok() ? r.result : "";
}

Rsp ServiceClient::CreateAsset(const std::string& session, const std::string& document) {
    auto res = http_.Post("/api/endpoint?" + Query({{"method", "asset.create"}, {"session", session}}), document,
                          "text/xml");
    return res ? ParseRsp(res->status, res->body) : Rsp{};
}

Rsp ServiceClient::Upload(const std::string& session, const std::string& asset, const std::string& bytes,
                          const std::string& md5, const std::string& filename) {
    // The digest is sent as given, not computed from bytes, so a test can pass one that does not
    // match.
    httplib::Headers headers = {{"Content-MD5", md5}, {"Content-Original-Filename", filename}};
    auto res = http_.Put("/api/endpoint?" + Query({{"method", "upload"}, {"session", session}, {"asset", asset}}),
                         headers, bytes, "application/octet-stream");
    return res ? ParseRsp(res->status, res->body) : Rsp{};
}

nlohmann::json ServiceClient::Admin(const std::string& path) {
    auto res = http_.Get(path);
    // A null JSON value stands for both no answer and any status but 200; a 200 body that is not
    // JSON makes parse throw.
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body);
}

int ServiceClient::AdminPost(const std::string& path, const std::map<std::string, std::string>& params) {
    auto res = http_.Post(path + "?" + Query(params));
    return res ? res->status : 0;
}

}  // namespace kxtest
