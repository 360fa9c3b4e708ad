// Window classes: a name (compared case-insensitively, as on Windows) with a window procedure
// and an atom. Registering is optional for message-only windows.
#include <cwctype>
#include <string>
#include <vector>

#include "user_registry.h"
#include "posix/kernel/kernel_errors.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix::user {
namespace {

// Keeps the process-wide list of window classes and answers which window procedure belongs to a
// name or atom. Registration folds the name to lower case, checks it for duplicates and assigns
// the next atom, all under one mutex. Window creation looks the class up through ClassProcedure
// and stores the procedure in the window, so unregistering a class later does not affect windows
// that already exist.
struct WindowClass {
    std::wstring name;  // folded to lower case
    ATOM atom;
    WNDPROC proc;
};

struct Classes {
    std::mutex mutex;  // leaf lock
    std::vector<WindowClass> list;
    // Atoms run from 0xC000 to 0xFFFF, 16384 in all, after which the 16-bit counter wraps to 0. An
    // unregistered class does not give its atom back.
    ATOM nextAtom = 0xC000;
};

Classes& State() {
    static Classes* const state = new Classes;  // outlives every static object, as windows do
    return *state;
}

// Win32 passes an atom in place of a string pointer, as a value below 0x10000. Null also passes
// this test, so callers check for null first.
bool IsAtom(LPCWSTR name) {
    return reinterpret_cast<ULONG_PTR>(name) < 0x10000;
}

std::wstring Fold(LPCWSTR name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

// Under State().mutex.
std::vector<WindowClass>::iterator Find(Classes& classes, LPCWSTR name) {
    // An atom must be recognised before Fold, which would read the value as a string address.
    if (IsAtom(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto it = classes.list.begin(); it != classes.list.end(); ++it) {
            if (it->atom == atom) return it;
        }
        return classes.list.end();
    }
    // Stored names are folded the same way, so plain equality ignores case. The folded copy can
    // throw std::bad_alloc, which callers catch.
    const std::wstring folded = Fold(name);
    for (auto it = classes.list.begin(); it != classes.list.end(); ++it) {
        if (it->name == folded) return it;
    }
    return classes.list.end();
}

}  // namespace

// `found` separates a missing class from one registered with a null procedure, since both return
// null.
WNDPROC ClassProcedure(LPCWSTR className, bool& found) {
    found = false;
    if (className == nullptr) return nullptr;
    Classes& classes = State();
    try {
        std::lock_guard<std::mutex> guard(classes.mutex);
        auto it = Find(classes, className);
        if (it == classes.list.end()) return nullptr;
        found = true;
        return it->proc;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace zrposix::user

using namespace zrposix::user;

extern "C" {

ZRPLATFORM_API ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass) {
    return zrposix::NoThrow(ATOM(0), [&]() -> ATOM {
        // A class is registered under a real string; an atom in the name field is refused, as Find
        // would search for it by number and Fold would dereference it.
        if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || IsAtom(lpWndClass->lpszClassName)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        Classes& classes = State();
        try {
            std::lock_guard<std::mutex> guard(classes.mutex);
            // The check and the insertion share one hold of the mutex, so two threads cannot both
            // register the same name. L"Foo" and L"FOO" collide.
            if (Find(classes, lpWndClass->lpszClassName) != classes.list.end()) {
                SetLastError(ERROR_CLASS_ALREADY_EXISTS);
                return 0;
            }
            if (classes.nextAtom == 0) {  // every atom handed out once
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            classes.list.push_back({Fold(lpWndClass->lpszClassName), classes.nextAtom, lpWndClass->lpfnWndProc});
            // The counter advances after push_back has succeeded, so running out of memory does
            // not use up an atom.
            return classes.nextAtom++;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    });
}

ZRPLATFORM_API BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (lpClassName == nullptr) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        Classes& classes = State();
        try {
            std::lock_guard<std::mutex> guard(classes.mutex);
            // The class may be given by name or by the atom RegisterClassW returned.
            auto it = Find(classes, lpClassName);
            if (it == classes.list.end()) {
                SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
                return FALSE;
            }
            // Erasing shifts later entries, so iterators into the list must not be kept beyond the
            // lock.
            classes.list.erase(it);
            return TRUE;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    });
}

}  // extern "C"
