// The internet layer: HTTP sessions, connections and requests on libcurl,
// in the terms the system speaks (request flags, status notifications,
// options and internet error numbers of InetConstants.h and InetError.h).
//
// API summary
//   InetSession session(agent, {connectTimeoutMs, connectRetries,
//                               receiveTimeoutMs, sendTimeoutMs, caFile});
//   session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, ms);    // and the others
//   session.SetStatusCallback([](uint32_t handle, uint32_t status,
//                                const InetStatusInfo& info) {...});
//   session.SetPumpHook([] { /* dispatch the thread's messages */ });
//   auto connection = session.GetHttpConnection(server, port, user, password, https);
//   auto request = connection->OpenRequest("POST", "/api?x=1", flags, "HTTP/1.0");
//   request->AddRequestHeaders("X-A: 1\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW);
//   request->Send(extraHeaders, body);                 // in-memory body
//     or request->BeginUpload(total); request->Write(block, n)...; request->EndUpload();
//   request->QueryStatusCode(code); request->QueryRawHeaders(lines);  // CR LF lines
//   request->QueryHeader("Location", value); request->QueryContentLength(length);
//   while ((n = request->Read(buffer, size)) != 0) {...}
//   auto get = session.OpenUrl(url, flags, headers);    // GET of a whole URL, sent
//   CrackUrl(url, parts);                               // InetUrl.h
//   InetErrorText(12002);                               // English text, "" if unknown
//   InetGetConnectedState(flags); SetInetOfflineMode(b); InetOfflineMode();
//   SetInetCaFile(path); InetSetCookie(url, name, data); InetGetCookie(url, cookies);
//   InetDeleteUrlCacheEntry(url);                       // nothing is cached: false
//
// Transfer calls throw InetException (Code() = internet error number); queries
// return false. Everything runs on the calling thread: libcurl's multi
// interface is driven inside each call, and the status callback and the pump
// hook run between its iterations. Certificates are always verified; proxies
// come from http_proxy, https_proxy and no_proxy; a proxy's 407 (also on a
// CONNECT tunnel) is the request's status 407.
#pragma once

#include "port/inet/InetConnection.h"
#include "port/inet/InetConstants.h"
#include "port/inet/InetError.h"
#include "port/inet/InetProcess.h"
#include "port/inet/InetRequest.h"
#include "port/inet/InetSession.h"
#include "port/inet/InetUrl.h"
#include "port/inet/NetworkState.h"
