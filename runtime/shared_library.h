#pragma once
// A shared library of the system loaded when a program first needs it, not at the start of
// every process: the print service's and the PDF library's pull in dozens of libraries of their
// own (encryption, name services, ...), which a program that never prints to a queue or makes a
// PDF should not pay for. Each stays the system's own shared library, so its updates reach the
// suite.
#include <string>

namespace krv {

class SharedLibrary {
public:
    // `soname`: the library's name as the dynamic loader knows it ("libcups.so.2").
    explicit SharedLibrary(std::string soname);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library, the first time only; false, with why set, when it cannot be loaded.
    bool open(std::string& why);

    // Sets `function` to the library's function of that name (its declaration gives the type);
    // false, with why set, when the library has none.
    template <class Function>
    bool find(const char* name, Function*& function, std::string& why) {
        function = reinterpret_cast<Function*>(symbol(name, why));
        return function != nullptr;
    }

private:
    void* symbol(const char* name, std::string& why);

    std::string soname_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string error_;  // why it could not be loaded
};

}  // namespace krv
