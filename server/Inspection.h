// Inspection and control of the emulator for tests and the demo, answered in
// JSON and only to clients on the loopback interface (others get 403):
//   GET    /admin/assets, /admin/assets/ID   stored assets with metadata, byte
//                                            counts, digests, match flag
//   GET    /admin/requests[?after=ID]        the request log (passwords masked)
//   DELETE /admin/requests                   empties the log
//   GET    /admin/faults                     the faults in force
//   POST   /admin/faults?action=A&KEY=VALUE  sets the fault of action A
//   DELETE /admin/faults[?action=A]          clears one or all faults
//   POST   /admin/faults/clear[?action=A]    the same, for clients without DELETE
//   GET    /admin/users                      account names
//   POST   /admin/users?name=N&password=P    creates an account or sets its password
// Parameters may also come as a posted form. Requests to /admin/ are not
// written to the request log.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/Records.h"

namespace httplib {
class Server;
}

namespace kvserver {

class FaultTable;

nlohmann::json AssetJson(const AssetRecord& asset);
nlohmann::json RequestJson(const RequestRecord& request);

void RegisterInspection(httplib::Server& http, Records& records, FaultTable& faults);

}  // namespace kvserver
