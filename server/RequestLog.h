// What the request log keeps of one request: method, path, query and
// headers, with secrets masked: the value of every query parameter named
// password (in any letter case) and of the Authorization, Proxy-Authorization
// and Cookie headers become "***". Pure functions, thread-safe.
#pragma once

#include <string>

#include "server/Records.h"

namespace httplib {
struct Request;
}

namespace kvserver {

std::string MaskQuery(const std::string& query);
RequestRecord DescribeRequest(const httplib::Request& req);

}  // namespace kvserver
