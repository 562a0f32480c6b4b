// Result codes of the plug-in as the host prints them:
// "0x800F1B3A KX_E_UPLOAD_FAILED: The upload was not confirmed by the service".
#pragma once

#include <string>

#include "calyranuf/Com.h"

namespace host {

std::string DescribeResult(HRESULT result);

}  // namespace host
