// Everything a host needs to load and drive the plug-in: the COM basics, the
// community object and its export, the records exchanged with it, and the
// host interfaces the plug-in asks the host object for.
#pragma once

#include "calyranuf/Com.h"
#include "calyranuf/Community.h"
#include "calyranuf/CommunityData.h"
#include "calyranuf/CredentialsRecord.h"
#include "calyranuf/HostInfo.h"
#include "calyranuf/HostLogSink.h"
#include "calyranuf/HostLoginDialog.h"
#include "calyranuf/HostLoginPrompt.h"
#include "calyranuf/HostProgress.h"
#include "calyranuf/HostResources.h"
#include "calyranuf/UploadRecord.h"
#include "calyranuf/UserDataCB.h"
#include "calyranuf/XmlText.h"
