// Stands in for the system's getaddrinfo in net_tests, so that resolver failures other than
// an unknown name can be had without a broken network: a name ending in ".resolver-down"
// fails with the code its first label names, and an empty name is this machine, as Windows'
// resolver has it. Every other name goes to the real resolver.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <string>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    const std::string name = node != nullptr ? node : "";
    // As Windows' resolver answers an empty name: this machine.
    if (node != nullptr && name.empty())
        return getaddrinfo("127.0.0.1", service, hints, result);
    if (name.ends_with(".resolver-down")) {
        const std::string code = name.substr(0, name.find('.'));
        if (code == "again")
            return EAI_AGAIN;
        if (code == "fail")
            return EAI_FAIL;
        if (code == "nodata")
            return EAI_NODATA;
        if (code == "memory")
            return EAI_MEMORY;
        errno = ECONNREFUSED;
        return EAI_SYSTEM;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}
