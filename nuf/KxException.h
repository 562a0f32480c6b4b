// Errors the user must see.
//
// CException is the framework's exception base: an error text
// (GetErrorMessage), a message box showing it (ReportError) and Delete(),
// which frees an exception that was created with new (thrown as a pointer and
// caught as CException*) and does nothing for one on the stack.
//
// CKxException and CKxNUFException record where an error arose (source file
// name and line), an error code and a message made from a message resource of
// the current language library and arguments; their error text adds a
// details line with this module's version. CKxNUFException also logs its
// creation ("THROW EXCEPTION ...") and every later change of its message
// ("CHANGE EXCEPTION ...") at LOG_ERR. ReportNUFError builds one, shows it
// and destroys it.
//
// Message arguments are typed (KxMessageArg): the resource's printf-style
// format is filled by a checked formatter, so a format that does not fit its
// arguments never reads past them; a missing argument gives an empty text.
// Objects are used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "port/ui/MessageBox.h"

// One argument of a message resource.
class KxMessageArg {
public:
    enum class Kind { kText, kSigned, kUnsigned, kReal };

    KxMessageArg(const char* text) : kind_(Kind::kText), text_(text != nullptr ? text : "") {}
    KxMessageArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
    KxMessageArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    KxMessageArg(T value) : kind_(std::is_signed_v<T> ? Kind::kSigned : Kind::kUnsigned) {
        if constexpr (std::is_signed_v<T>)
            signed_ = value;
        else
            unsigned_ = value;
    }
    KxMessageArg(double value) : kind_(Kind::kReal), real_(value) {}

    Kind kind() const { return kind_; }
    std::string AsText() const;
    long long AsSigned() const;
    unsigned long long AsUnsigned() const;
    double AsReal() const;

private:
    Kind kind_;
    std::string text_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
    double real_ = 0;
};

using KxMessageArgs = std::vector<KxMessageArg>;

// Fills a printf-style format (flags, width, precision, the length modifiers
// h, l, ll, z, j, t, L and I64; conversions d i u o x X c C s S f F e E g G
// a A p and %%; wide and narrow texts are the same here) from typed arguments. An argument of
// another kind is converted (a number for %s is written in decimal, a text for %d is read as a
// number); a missing argument writes nothing; %n and unknown conversions are copied as they are.
std::string FormatMessageArgs(std::string_view format, const KxMessageArgs& args);
// Message resource messageId of the current language library, filled with args.
std::string FormatResourceMessage(std::uint32_t messageId, const KxMessageArgs& args);

class CException {
public:
    virtual ~CException() = default;

    // Writes the error text into buffer (capacity bytes with the terminator;
    // cut at a character boundary). False, and nothing written, when there is
    // no text or capacity is 0.
    virtual bool GetErrorMessage(char* buffer, std::size_t capacity,
                                 unsigned* helpContext = nullptr) const;
    // Shows the error text in a message box of the given type through the
    // application's message box (port::AppMessageBox); without a text, the
    // framework's standard "no error message" text. Returns the answer.
    virtual int ReportError(UINT type = MB_OK, UINT helpId = 0);
    // Frees the exception when it was created with new; nothing otherwise.
    virtual void Delete();

    // The whole error text (GetErrorMessage without a size limit).
    virtual std::string ErrorText() const { return {}; }
    bool IsOnHeap() const { return onHeap_; }

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;

protected:
    CException();
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;

private:
    bool onHeap_;
};

// The framework's text for an error without a message.
inline constexpr const char* kNoErrorMessageText = "No error message is available.";

class CKxException : public CException {
public:
    template <class... Args>
    CKxException(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                 const Args&... args)
        : CKxException(kDefaultMessage, kDetailsMessage, sourcePath, line, code, messageId,
                       KxMessageArgs{KxMessageArg(args)...}) {}
    CKxException(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                 const KxMessageArgs& args)
        : CKxException(kDefaultMessage, kDetailsMessage, sourcePath, line, code, messageId, args) {}

    // messageId 0: the class's default message; else resource messageId
    // filled with args, cut to kMessageCapacity - 1 characters.
    template <class... Args>
    void SetMessage(std::uint32_t messageId, const Args&... args) {
        SetMessageArgs(messageId, KxMessageArgs{KxMessageArg(args)...});
    }
    virtual void SetMessageArgs(std::uint32_t messageId, const KxMessageArgs& args);

    bool GetErrorMessage(char* buffer, std::size_t capacity,
                         unsigned* helpContext = nullptr) const override;
    // The message, followed (when detailed) by the details line on a line of its own.
    std::string ErrorText() const override;
    // Resource `detailsMessage` with (version, code, fileName, line).
    std::string DetailsLine() const;

    bool IsDetailed() const { return detailed_; }
    const std::string& FileName() const { return fileName_; }
    std::int32_t Line() const { return line_; }
    std::uint32_t Code() const { return code_; }
    const std::string& Message() const { return message_; }

    static constexpr std::uint32_t kDefaultMessage = 99;
    static constexpr std::uint32_t kDetailsMessage = 100;
    static constexpr std::size_t kMessageCapacity = 4096;

protected:
    CKxException(std::uint32_t defaultMessage, std::uint32_t detailsMessage, const char* sourcePath,
                 int line, std::uint32_t code, std::uint32_t messageId, const KxMessageArgs& args);
    // This module's version for the details line, "n/a" when none can be read.
    virtual std::string VersionText() const;

    bool detailed_ = true;
    bool constructing_ = true;

private:
    std::uint32_t defaultMessage_;
    std::uint32_t detailsMessage_;
    std::string fileName_;
    std::int32_t line_ = 0;
    std::uint32_t code_ = 0;
    std::string message_;
};

class CKxNUFException : public CKxException {
public:
    template <class... Args>
    CKxNUFException(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                    const Args&... args)
        : CKxNUFException(sourcePath, line, code, messageId, KxMessageArgs{KxMessageArg(args)...}) {
    }
    CKxNUFException(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                    const KxMessageArgs& args);

    void SetMessageArgs(std::uint32_t messageId, const KxMessageArgs& args) override;

    static constexpr std::uint32_t kDefaultMessage = 2;
    static constexpr std::uint32_t kDetailsMessage = 85;

protected:
    std::string VersionText() const override;
};

// When code is not 0: builds a CKxNUFException, shows it at once (ReportError
// with a plain message box) and destroys it. Framework exceptions raised
// meanwhile are swallowed, and so is every other exception: this never throws.
template <class... Args>
void ReportNUFError(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                    const Args&... args);
void ReportNUFErrorArgs(const char* sourcePath, int line, std::uint32_t code,
                        std::uint32_t messageId, const KxMessageArgs& args);

template <class... Args>
void ReportNUFError(const char* sourcePath, int line, std::uint32_t code, std::uint32_t messageId,
                    const Args&... args) {
    if (code == 0) return;
    try {
        ReportNUFErrorArgs(sourcePath, line, code, messageId, KxMessageArgs{KxMessageArg(args)...});
    } catch (...) {
    }
}
