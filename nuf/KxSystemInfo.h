// System information queries: the user agent text every HTTP session sends,
// the operating system, processor, memory, computer and user names for the
// log's system block, and the text of internet error codes.
//
// Every query degrades to a fixed text instead of failing: "n/a" (computer
// name, browser build), "Prior IE 4.0" (browser version), empty texts
// (processor name, user name, system product when the system cannot be
// read). Only the user agent is kept (built on first use, never rebuilt while
// the module is loaded); everything else is read at each call. The queries
// run on the host's UI thread like every request; the cached user agent is
// built under a once-flag, so a first call from two threads is safe too.
//
// On Linux these read:
//   browser version/build   the embedded browser engine's version texts; the
//                           engine layer is not there yet, so the fallbacks
//   host name and version   the version information of the host executable
//   module version          the version information of the binary holding this code
//   OS version              the kernel release numbers of uname ("6.1.0")
//   OS product type         Linux reports none, so 0 (1 workstation, 2 domain
//                           controller and 3 server have no counterpart)
//   OS product              PRETTY_NAME of os-release (else NAME, else the
//                           uname system name), plus the architecture of the
//                           running kernel (uname machine)
//   CPU name                the "model name" of /proc/cpuinfo
//   memory                  MemTotal of /proc/meminfo
//   computer / user name    gethostname / the effective user's login name
#pragma once

#include <string>
#include <string_view>

#include "port/shell/SystemFacts.h"

// The product types GetOSVersionText reports.
inline constexpr int kOsProductNone = 0;
inline constexpr int kOsProductWorkstation = 1;
inline constexpr int kOsProductDomainController = 2;
inline constexpr int kOsProductServer = 3;

// "CALYRA /<module version> (compatible; MSIE <first three characters of the
// browser version>) <host product name>/<host product version>", built once.
std::string GetUserAgent();
// The text GetUserAgent would build now (no caching).
std::string BuildUserAgent();
// The format of the user agent from its parts.
std::string FormatUserAgent(const std::string& moduleVersion, const std::string& browserVersion,
                            const std::string& hostName, const std::string& hostVersion);

// The browser engine's version and build texts ("Prior IE 4.0" and "n/a"
// while the engine reports none).
void GetIEVersion(std::string& version, std::string& build);

// "%d.%d.%d" of the kernel's major, minor and patch numbers ("0.0.0" when
// uname fails); returns the product type (kOsProductNone on Linux).
int GetOSVersionText(std::string& text);
// The same text for a kernel release string: the first three numbers
// ("6.1.0-18-amd64" -> "6.1.0"; missing numbers count as 0).
std::string FormatKernelVersion(std::string_view release);
int GetOSProductType();
// False when the kernel's major version is below major; else reserved = 0,
// productType = GetOSProductType() and true.
bool IsOSVersionAtLeast(int major, int& reserved, int& productType);

// Product name plus ", 64-Bit" (x86_64), ", IPF" (ia64), ", 32-Bit" (i386
// to i686) or nothing for other architectures; empty when uname fails.
std::string GetOSProduct();
std::string FormatOSProduct(const port::OsFacts& facts);

// The processor's name with every run of three spaces removed; empty when
// none is known.
std::string GetCpuName();
// The same for the text of a cpuinfo file.
std::string CpuNameFromCpuInfo(std::string_view cpuinfo);

// Installed physical memory as FormatByteSize text; empty when unknown.
std::string GetPhysicalMemoryText();
// The computer's name, "n/a" when unavailable.
std::string GetComputerNameText();
// The logon user's name, empty when unavailable.
std::string GetUserNameText();

// The internet layer's text of an error code (port/inet) with every "\r\n"
// removed, or "WinINet error: <code>" when it has none.
std::string GetWinInetErrorText(int code);
