/*
 * Works out the caller's session from logind's login session when FindLoginSession finds one, and
 * otherwise from the kernel's audit session and the display the environment names. Each public
 * function asks FindLoginSession afresh through the calls it is given, so the answers are not
 * cached between calls. The audit id, the attribute bits and the graphical view each follow their
 * own fallback rule. These are the helpers above.
 */
#include "CallerSession.h"

#include <unistd.h>

#include <string>

#include "CFRuntime.h"
#include "GraphicalSession.h"
#include "UserName.h"
#include "port/CFNumber.h"
#include "port/CoreGraphicsSession.h"

namespace nimbrel::port {

namespace {

// logind's session keeps no audit id when it was opened without audit support; the kernel's own
// for the process is then the best there is.
std::optional<std::uint32_t> AuditSessionOf(const std::optional<LoginSession>& login,
                                            const LoginSessionCalls& calls) {
    // A login session that has an audit id wins. Otherwise the kernel's value is read, and that
    // may also be missing.
    if (login && login->auditSessionId) {
        return login->auditSessionId;
    }
    return calls.ReadKernelAuditSession();
}

// A process outside every login session runs in the root session; one that logind places in a
// session does not.
SessionAttributeBits AttributesOf(const std::optional<LoginSession>& login,
                                  std::uint32_t auditSessionId) {
    // With a login session, only the graphical flag counts, and sessionIsRoot is never set.
    if (login) {
        return login->graphical ? sessionHasGraphicAccess : 0;
    }
    // For example, an unset audit id with a usable named display gives sessionIsRoot |
    // sessionHasGraphicAccess.
    return (auditSessionId == kUnsetAuditSession ? sessionIsRoot : 0) |
           (UsableDisplayIsNamed() ? sessionHasGraphicAccess : 0);
}

struct GraphicalView {
    uid_t user = 0;
    bool onConsole = false;
};

// A login session that is not graphical gives no view, even if a display is named. Without a login
// session, the view is the process's own uid and whether the display is local.
std::optional<GraphicalView> GraphicalViewOf(const std::optional<LoginSession>& login) {
    if (login) {
        if (!login->graphical) {
            return std::nullopt;
        }
        return GraphicalView{login->user, login->onConsole};
    }
    if (!UsableDisplayIsNamed()) {
        return std::nullopt;
    }
    return GraphicalView{getuid(), DisplayIsLocal()};
}

}  // namespace

std::optional<std::uint32_t> CallerAuditSessionId(const LoginSessionCalls& calls) {
    return AuditSessionOf(FindLoginSession(calls), calls);
}

OSStatus GetCallerSessionInfo(const LoginSessionCalls& calls, SecuritySessionId* sessionId,
                              SessionAttributeBits* attributes) {
    std::optional<LoginSession> login = FindLoginSession(calls);
    std::optional<std::uint32_t> auditSessionId = AuditSessionOf(login, calls);
    // Without an audit id, neither output is written.
    if (!auditSessionId) {
        return errSessionInternal;
    }
    if (sessionId != nullptr) {
        *sessionId = *auditSessionId;
    }
    if (attributes != nullptr) {
        *attributes = AttributesOf(login, *auditSessionId);
    }
    return errSecSuccess;
}

CFDictionaryRef CopyCallerSessionDictionary(const LoginSessionCalls& calls) {
    std::optional<GraphicalView> view = GraphicalViewOf(FindLoginSession(calls));
    if (!view) {
        return nullptr;
    }
    // Room for the two keys set below: the user name and the console flag.
    CFMutableDictionaryRef session = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (session == nullptr) {
        return nullptr;
    }
    // The name key is left out when the uid has no name or the conversion fails. The console key
    // is always set.
    if (std::optional<std::string> name = UserNameOf(view->user)) {
        CFStringRef nameString = CreateCFStringFromUTF8(*name);
        if (nameString != nullptr) {
            CFDictionarySetValue(session, kCGSessionUserNameKey, nameString);
            CFRelease(nameString);
        }
    }
    CFDictionarySetValue(session, kCGSessionOnConsoleKey,
                         view->onConsole ? kCFBooleanTrue : kCFBooleanFalse);
    return session;
}

}  // namespace nimbrel::port
