// The internet error numbers of the internet layer, one line and one comment
// per number. Included with KX_INET_ERROR(name, value, text) defined; expanded
// by InetError.h into constants and by InetError.cpp into the text look-up.
// No include guard on purpose.

// No free handles were left.
KX_INET_ERROR(ERROR_INTERNET_OUT_OF_HANDLES, 12001, "No more internet handles could be created")
// Connecting, sending or receiving took longer than its time-out.
KX_INET_ERROR(ERROR_INTERNET_TIMEOUT, 12002, "The operation timed out")
// The server sent extra error information.
KX_INET_ERROR(ERROR_INTERNET_EXTENDED_ERROR, 12003, "The server returned extended error information")
// A fault inside the internet layer.
KX_INET_ERROR(ERROR_INTERNET_INTERNAL_ERROR, 12004, "An internal error occurred in the internet layer")
// The URL could not be parsed.
KX_INET_ERROR(ERROR_INTERNET_INVALID_URL, 12005, "The URL is invalid")
// The URL names a scheme other than http or https.
KX_INET_ERROR(ERROR_INTERNET_UNRECOGNIZED_SCHEME, 12006, "The URL scheme could not be recognized or is not supported")
// The host name (of the server or the proxy) could not be resolved.
KX_INET_ERROR(ERROR_INTERNET_NAME_NOT_RESOLVED, 12007, "The server name or address could not be resolved")
// A protocol needed for the request is not available.
KX_INET_ERROR(ERROR_INTERNET_PROTOCOL_NOT_FOUND, 12008, "The requested protocol could not be found")
// An option number is unknown or its value is refused.
KX_INET_ERROR(ERROR_INTERNET_INVALID_OPTION, 12009, "The option is invalid or not supported")
// The option cannot be set, only queried.
KX_INET_ERROR(ERROR_INTERNET_OPTION_NOT_SETTABLE, 12011, "The option can only be queried, not set")
// The layer is shutting down.
KX_INET_ERROR(ERROR_INTERNET_SHUTDOWN, 12012, "The internet layer is shutting down")
// The server refused the user name or password.
KX_INET_ERROR(ERROR_INTERNET_LOGIN_FAILURE, 12015, "The login to the server failed")
// The call does not fit the state of the handle.
KX_INET_ERROR(ERROR_INTERNET_INVALID_OPERATION, 12016, "The requested operation is invalid")
// The caller cancelled the operation, or the handle was closed during it.
KX_INET_ERROR(ERROR_INTERNET_OPERATION_CANCELLED, 12017, "The operation was cancelled")
// The handle is of the wrong kind for the call.
KX_INET_ERROR(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 12018, "The handle is of the wrong type for the operation")
// The handle is not in the state the call needs (not sent, already sent).
KX_INET_ERROR(ERROR_INTERNET_INCORRECT_HANDLE_STATE, 12019, "The handle is not in the correct state for the operation")
// The connection to the server could not be made.
KX_INET_ERROR(ERROR_INTERNET_CANNOT_CONNECT, 12029, "The connection to the server could not be established")
// The connection ended before the reply was complete.
KX_INET_ERROR(ERROR_INTERNET_CONNECTION_ABORTED, 12030, "The connection with the server was terminated abnormally")
// The server reset the connection.
KX_INET_ERROR(ERROR_INTERNET_CONNECTION_RESET, 12031, "The connection with the server was reset")
// The request must be sent again, with its body, which this request cannot do.
KX_INET_ERROR(ERROR_INTERNET_FORCE_RETRY, 12032, "The request must be sent again, and its body cannot be sent a second time")
// The request to the proxy was invalid.
KX_INET_ERROR(ERROR_INTERNET_INVALID_PROXY_REQUEST, 12033, "The request to the proxy was invalid")
// The server's certificate has expired or is not valid yet.
KX_INET_ERROR(ERROR_INTERNET_SEC_CERT_DATE_INVALID, 12037, "The server's certificate date is invalid")
// The server's certificate names another host.
KX_INET_ERROR(ERROR_INTERNET_SEC_CERT_CN_INVALID, 12038, "The server's certificate does not match the host name")
// The server wants a client certificate.
KX_INET_ERROR(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, 12044, "The server requests a client certificate")
// The server's certificate was issued by an authority that is not trusted.
KX_INET_ERROR(ERROR_INTERNET_INVALID_CA, 12045, "The server's certificate was issued by an unknown or untrusted authority")
// The offline mode is on, or the network is gone.
KX_INET_ERROR(ERROR_INTERNET_DISCONNECTED, 12163, "The internet connection is offline or has been lost")
// The requested header is not in the reply (or not in the request, for replace).
KX_INET_ERROR(ERROR_HTTP_HEADER_NOT_FOUND, 12150, "The requested header was not found")
// The server's reply is not valid HTTP, or there was no reply.
KX_INET_ERROR(ERROR_HTTP_INVALID_SERVER_RESPONSE, 12152, "The server returned an invalid or unrecognized response")
// A header line given to the request is malformed.
KX_INET_ERROR(ERROR_HTTP_INVALID_HEADER, 12153, "The supplied header is invalid")
// A header that may only be added once is already there.
KX_INET_ERROR(ERROR_HTTP_HEADER_ALREADY_EXISTS, 12155, "The header could not be added because it already exists")
// A redirect could not be followed, or there were too many.
KX_INET_ERROR(ERROR_HTTP_REDIRECT_FAILED, 12156, "The redirection failed, or there were too many redirections")
// The TLS handshake with the server failed.
KX_INET_ERROR(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 12157, "A secure channel to the server could not be established")
// The proxy server could not be reached.
KX_INET_ERROR(ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, 12165, "The proxy server could not be reached")
// The server's certificate is not valid.
KX_INET_ERROR(ERROR_INTERNET_SEC_INVALID_CERT, 12169, "The server's certificate is invalid")
// The server's certificate has been revoked.
KX_INET_ERROR(ERROR_INTERNET_SEC_CERT_REVOKED, 12170, "The server's certificate has been revoked")
// The reply's content encoding could not be decoded.
KX_INET_ERROR(ERROR_INTERNET_DECODING_FAILED, 12175, "The content of the reply could not be decoded")
