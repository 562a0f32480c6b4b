// The HRESULT codes of the system, one line and one comment per code.
// Included with KX_HRESULT(name, value, text) defined; expanded by Com.h
// into constants and by the plug-in into the name and text look-up.
// No include guard on purpose.

// Success.
KX_HRESULT(S_OK, 0x00000000, "The operation completed successfully")
// Success, but the answer is "no" or nothing was done.
KX_HRESULT(S_FALSE, 0x00000001, "The operation completed, with a negative answer")

// Generic failures.
KX_HRESULT(E_NOTIMPL, 0x80004001, "Not implemented")
KX_HRESULT(E_NOINTERFACE, 0x80004002, "No such interface supported")
KX_HRESULT(E_POINTER, 0x80004003, "Invalid pointer")
KX_HRESULT(E_ABORT, 0x80004004, "Operation aborted")
KX_HRESULT(E_FAIL, 0x80004005, "Unspecified error")
KX_HRESULT(E_PENDING, 0x8000000A, "The data necessary to complete this operation is not yet available")
KX_HRESULT(E_HANDLE, 0x80070006, "Invalid handle")
KX_HRESULT(E_OUTOFMEMORY, 0x8007000E, "Not enough memory")
KX_HRESULT(E_INVALIDARG, 0x80070057, "One or more arguments are invalid")

// The Klipvaart service rejected a request or answered something unusable
// (version, categories, asset creation).
KX_HRESULT(KX_E_SERVICE_REPLY, 0x800F1B32, "The service rejected the request")
// The file transfer of an upload failed or was not confirmed.
KX_HRESULT(KX_E_UPLOAD_FAILED, 0x800F1B3A, "The upload was not confirmed by the service")
// The service declined the login, or the user cancelled it.
KX_HRESULT(KX_E_LOGIN_FAILED, 0x800F1B62, "The login was declined")
// The service's API version is older than the plug-in's.
KX_HRESULT(KX_E_API_VERSION, 0x800F1B9F, "The service's API version is not supported")

// Transport: the connectivity check said offline, or the internet layer
// raised an error during a request.
KX_HRESULT(KX_E_TRANSPORT, 0x800C04C6, "The connection to the server failed")
// Base of the internet error numbers mapped into HRESULTs by uploads
// (0x800C0000 + internet error number).
KX_HRESULT(KX_E_INET_BASE, 0x800C0000, "Internet error")

// A reply grew past the bound of setting Internet_Settings/MaxReplySize.
KX_HRESULT(KX_E_REPLY_TOO_LARGE, 0x800700DF, "The server's reply is too large")

// URL moniker layer.
KX_HRESULT(INET_E_RESOURCE_NOT_FOUND, 0x800C0005, "The server or proxy was not found")
KX_HRESULT(INET_E_USE_DEFAULT_PROTOCOLHANDLER, 0x800C0011, "Use the default protocol handler")

// Command targets of the browser host.
KX_HRESULT(OLECMDERR_E_NOTSUPPORTED, 0x80040100, "The command is not supported")
KX_HRESULT(OLECMDERR_E_UNKNOWNGROUP, 0x80040104, "The command group is not known")
