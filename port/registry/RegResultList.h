// The result codes of the registry functions, one line and one comment per
// code, with the values the system's registry uses. Included with
// KX_REG_RESULT(name, value, text) defined; expanded by RegistryTypes.h into
// constants and by RegistryTypes.cpp into the name and text look-up.
// No include guard on purpose.

// The operation succeeded.
KX_REG_RESULT(ERROR_SUCCESS, 0, "The operation completed successfully")
// The key or value does not exist.
KX_REG_RESULT(ERROR_FILE_NOT_FOUND, 2, "The key or value does not exist")
// The database file cannot be written, or a predefined root would be deleted,
// or a key with sub-keys would be deleted without its tree.
KX_REG_RESULT(ERROR_ACCESS_DENIED, 5, "Access is denied")
// The handle is neither a predefined root nor a key this process opened.
KX_REG_RESULT(ERROR_INVALID_HANDLE, 6, "The handle is invalid")
// Memory ran out inside the database engine.
KX_REG_RESULT(ERROR_OUTOFMEMORY, 14, "Not enough memory")
// An argument is missing, too long or of an unknown type.
KX_REG_RESULT(ERROR_INVALID_PARAMETER, 87, "The parameter is incorrect")
// The disk holding the database is full.
KX_REG_RESULT(ERROR_DISK_FULL, 112, "There is not enough space on the disk")
// A key path is malformed (leading or doubled backslash).
KX_REG_RESULT(ERROR_BAD_PATHNAME, 161, "The key path is invalid")
// Another process held the database locked for longer than the busy timeout.
KX_REG_RESULT(ERROR_BUSY, 170, "The registry database is busy")
// The caller's buffer is too small; the needed size was returned.
KX_REG_RESULT(ERROR_MORE_DATA, 234, "More data is available")
// An enumeration index is past the last item.
KX_REG_RESULT(ERROR_NO_MORE_ITEMS, 259, "No more data is available")
// The database file is not a registry database or is damaged.
KX_REG_RESULT(ERROR_BADDB, 1009, "The registry database is corrupt")
// The database file cannot be opened or created.
KX_REG_RESULT(ERROR_CANTOPEN, 1011, "The registry database cannot be opened")
// Reading or writing the database file failed at the system level.
KX_REG_RESULT(ERROR_REGISTRY_IO_FAILED, 1016, "An I/O operation on the registry database failed")
// The key behind an open handle was deleted meanwhile.
KX_REG_RESULT(ERROR_KEY_DELETED, 1018, "The key has been marked for deletion")
